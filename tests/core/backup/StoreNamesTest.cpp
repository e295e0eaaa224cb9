#include "core/backup/StoreNames.h"

#include <gtest/gtest.h>

using namespace vyn;

namespace {

TEST(StoreNamesTest, NamesOfOneDatabase)
{
    struct Case {
        std::string path, dbName, backupName, baseName, nameInError;
    } cases[] = {
        {"D:\\DATA\\SHOP.FDB", "SHOP.FDB", "SHOP.fbk", "SHOP", "SHOP.FDB"},
        {"/srv/db/shop.fdb", "shop.fdb", "shop.fbk", "shop", "/srv/db/shop.fdb"},
        {"server:/srv/db/Shop.Main.fdb", "Shop.Main.fdb", "Shop.Main.fbk", "Shop.Main", "/srv/db/Shop.Main.fdb"},
        {"C:employee", "employee", "employee.fbk", "employee", "employee"},
        {"alias", "alias", "alias.fbk", "alias", "alias"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(databaseFileName(c.path), c.dbName) << c.path;
        EXPECT_EQ(backupFileName(c.dbName), c.backupName) << c.path;
        EXPECT_EQ(archiveBaseName(c.backupName), c.baseName) << c.path;
        EXPECT_EQ(databaseNameInError(c.path), c.nameInError) << c.path;
    }
}

// Databases clash when their archives would take the same names: their file names without the
// extension, compared as the store's file system compares names.
TEST(StoreNamesTest, DatabasesWhoseArchivesWouldTakeOneName)
{
    struct Case {
        std::vector<std::string> databases;
        bool foldCase;
        std::optional<std::pair<std::string, std::string>> clash;
    } cases[] = {
        {{"/srv/a/db.fdb", "/srv/b/db.fdb"}, false, {{"/srv/a/db.fdb", "/srv/b/db.fdb"}}},
        {{"/srv/a/db.fdb", "server:/srv/b/db.gdb"}, false, {{"/srv/a/db.fdb", "server:/srv/b/db.gdb"}}},
        {{"/srv/a/one.fdb", "/srv/two.fdb", "C:\\data\\one"}, false, {{"/srv/a/one.fdb", "C:\\data\\one"}}},
        {{"Ledger/db.fdb", "ledger/DB.fdb"}, false, std::nullopt},
        {{"Ledger/db.fdb", "ledger/DB.fdb"}, true, {{"Ledger/db.fdb", "ledger/DB.fdb"}}},
        {{"/srv/Kunden-Ö.fdb", "/srv/kunden-ö.fdb"}, true, {{"/srv/Kunden-Ö.fdb", "/srv/kunden-ö.fdb"}}},
        {{"/srv/a/db.fdb", "/srv/a/db2.fdb", "/srv/a/d.b.fdb"}, true, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ArchiveNameClash> clash = findArchiveNameClash(c.databases, c.foldCase);
        ASSERT_EQ(clash.has_value(), c.clash.has_value()) << testing::PrintToString(c.databases);
        if (clash) {
            EXPECT_EQ(clash->first, c.clash->first);
            EXPECT_EQ(clash->second, c.clash->second);
        }
    }
}

TEST(StoreNamesTest, ServerBackupPathSeparatorRule)
{
    struct Case {
        std::string given, kept;
    } cases[] = {
        {"D:\\back", "D:\\back\\"},
        {"/home/soft", "/home/soft/"},
        {"/home/soft/", "/home/soft/"},
        {"D:\\back\\", "D:\\back\\"},
        {"D:", "D:"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withServerSeparator(c.given), c.kept) << c.given;
    EXPECT_EQ(withServerSeparator(withServerSeparator("/home/soft")), "/home/soft/");
}

TEST(StoreNamesTest, IsoWeekOfSundays)
{
    struct Case {
        QDate sunday;
        std::string week;
    } cases[] = {
        {QDate(2023, 1, 1), "52"},   {QDate(2016, 1, 3), "53"},   {QDate(2023, 12, 31), "52"},
        {QDate(2017, 12, 31), "52"}, {QDate(2028, 12, 31), "52"}, {QDate(2034, 12, 31), "52"},
        {QDate(2023, 2, 19), "07"},  {QDate(2021, 1, 10), "01"},  {QDate(2026, 1, 4), "01"},
    };
    for (const Case& c : cases) {
        const StoreCalendar calendar = StoreCalendar::of(c.sunday);
        EXPECT_EQ(calendar.dayOfWeek, 7) << c.sunday.toString().toStdString();
        EXPECT_EQ(calendar.weekText(), c.week) << c.sunday.toString().toStdString();
    }
    // A Sunday 31 December lies in week 52 or 53 of its own year, never in week 1.
    for (int year = 2000; year <= 2100; ++year) {
        const QDate date(year, 12, 31);
        if (date.dayOfWeek() == 7) {
            EXPECT_GE(StoreCalendar::of(date).isoWeek, 52) << year;
        }
    }
}

TEST(StoreNamesTest, MonthEndsOfCommonAndLeapYears)
{
    struct Case {
        QDate date;
        bool monthEnd;
    } cases[] = {
        {QDate(2023, 2, 28), true},   {QDate(2024, 2, 28), false}, {QDate(2024, 2, 29), true},
        {QDate(2100, 2, 28), true},   {QDate(2000, 2, 29), true},  {QDate(2026, 4, 30), true},
        {QDate(2026, 12, 30), false}, {QDate(2026, 12, 31), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoreCalendar::of(c.date).isMonthEnd, c.monthEnd) << c.date.toString().toStdString();
}

TEST(StoreNamesTest, DigitsOfTheArchiveNames)
{
    const StoreCalendar wednesday = StoreCalendar::of(QDate(2023, 3, 1));
    EXPECT_EQ(wednesday.dayText(), "3");
    EXPECT_EQ(wednesday.weekText(), "09");
    EXPECT_EQ(wednesday.monthText(), "03");
    const StoreCalendar sundayMonthEnd = StoreCalendar::of(QDate(2023, 4, 30));
    EXPECT_EQ(sundayMonthEnd.dayText(), "7");
    EXPECT_TRUE(sundayMonthEnd.isMonthEnd);
    EXPECT_EQ(sundayMonthEnd.monthText(), "04");
}

}  // namespace
