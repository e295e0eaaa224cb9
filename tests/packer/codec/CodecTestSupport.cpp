#include "tests/packer/codec/CodecTestSupport.h"

#include "packer/base/Crc32.h"
#include "packer/codec/Compressor.h"
#include "packer/codec/match/LongRangeMatcher.h"
#include "packer/codec/parse/FastParser.h"
#include "packer/codec/parse/OptimalParser.h"
#include "packer/codec/rar5/Rar5Coding.h"
#include "packer/codec/rar5/RepeatState.h"
#include "packer/format/Rar5Container.h"
#include "tests/packer/PiarTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace codectest {

namespace {

std::string sparseRows(std::size_t size)
{
    std::mt19937_64 rng(4);
    std::string s;
    for (std::uint32_t row = 0; s.size() < size; ++row) {
        char fields[48] = {};
        std::memcpy(fields, &row, 4);
        if (row % 3 == 0)
            fields[20] = static_cast<char>(rng() % 200);
        if (row % 17 == 0) {
            const std::uint64_t v = rng();
            std::memcpy(fields + 32, &v, 8);
        }
        s.append(fields, sizeof fields);
    }
    s.resize(size);
    return s;
}

std::string farRepeats(std::size_t size)
{
    // 100 KiB random units that come back 200 to 500 KiB later: beyond the hash chains' windows.
    std::string s;
    std::vector<std::string> units;
    for (std::uint64_t i = 0; s.size() < size; ++i) {
        if (i >= 5 && i % 3 == 0)
            s += units[i - 2 - (i % 4)];
        else
            s += piartest::randomBytes(100 << 10, 40 + i);
        units.push_back(s.substr(s.size() - (100 << 10)));
    }
    s.resize(size);
    return s;
}

std::string runsAndPeriods(std::size_t size)
{
    std::mt19937_64 rng(5);
    std::string s;
    while (s.size() < size) {
        switch (rng() % 3) {
        case 0:
            s.append(1 + rng() % 9000, static_cast<char>(rng()));
            break;
        case 1: {
            const std::string unit = piartest::randomBytes(2 + rng() % 40, rng());
            for (int n = 1 + static_cast<int>(rng() % 300); n > 0; --n)
                s += unit;
            break;
        }
        default:
            s += piartest::randomBytes(1 + rng() % 500, rng());
        }
    }
    s.resize(size);
    return s;
}

// Fixed-layout rows, each its predecessor with the id counted up and now and then a field
// changed, as a table of bookings holds them.
std::string neighbourRows(std::size_t size)
{
    std::mt19937_64 rng(6);
    char row[96] = {};
    std::memcpy(row + 6, "4000-0001EUR", 12);
    std::memcpy(row + 26, "monthly fee", 11);
    std::string s;
    for (std::uint32_t id = 1; s.size() < size; ++id) {
        std::memcpy(row, &id, 4);
        const unsigned change = rng() % 20;
        if (change == 0) {
            char account[8];
            std::snprintf(account, sizeof account, "%04u", static_cast<unsigned>(rng() % 10000));
            std::memcpy(row + 11, account, 4);
        } else if (change < 3)
            row[18 + rng() % 8] = static_cast<char>(rng());
        if (id % 40 == 0)
            ++row[4];
        s.append(row, sizeof row);
    }
    s.resize(size);
    return s;
}

}  // namespace

std::string alternatingRecords(std::size_t size)
{
    std::string s;
    const char* fields[] = {"ALPHA", "BRAVO", "CHARLIE", "ALPHA", "DELTA", "BRAVO"};
    for (std::uint32_t n = 0; s.size() < size; ++n) {
        s += "record;";
        s += fields[n % 6];
        s += ";total=0000;";
        s += static_cast<char>('0' + n % 10);
        s += '\n';
    }
    s.resize(size);
    return s;
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"OneByte", [](std::size_t n) { return std::string(n, 'a'); }},
        {"Xyz",
         [](std::size_t n) {
             std::string s;
             while (s.size() < n)
                 s += "xyz";
             s.resize(n);
             return s;
         }},
        {"AlternatingRecords", alternatingRecords},
        {"Records", [](std::size_t n) { return piartest::recordStream(n, 3); }},
        {"Random", [](std::size_t n) { return piartest::randomBytes(n, 7); }},
        {"Text", [](std::size_t n) { return piartest::multilingualText(n, 8); }},
        {"Sparse", sparseRows},
        {"NeighbourRows", neighbourRows},
        {"FarRepeats", farRepeats},
        {"RunsAndPeriods", runsAndPeriods},
        {"ShortMatches", [](std::size_t n) { return piartest::shortMatches(n, 9); }},
    };
    return all;
}

piar::CodecSettings smallStretches(int level, std::size_t stretch)
{
    piar::CodecSettings s = piar::CodecSettings::forLevel(level);
    s.stretch = stretch;
    s.prime = std::min(s.prime, stretch / 2);
    return s;
}

namespace {

// Checks the sequences of input[begin, end) against what the block encoder relies on; `known`
// is what the parser can know of the repeat list at `begin`.
std::string checkSequences(const piar::CodecSettings& s, const std::string& input, std::size_t begin, std::size_t end,
                           const std::vector<piar::Sequence>& out, piar::RepeatState& known)
{
    std::size_t pos = begin;
    for (const auto& q : out) {
        pos += q.literals;
        if (q.length == 0)
            continue;
        const std::string at = " at " + std::to_string(pos);
        if (q.length < 2 || q.length > piar::rar5::maxMatch)
            return "length " + std::to_string(q.length) + at;
        if (q.distance < 1 || q.distance > std::min<std::size_t>(pos, s.dictionary - 1))
            return "distance " + std::to_string(q.distance) + at;
        if (pos + q.length > end)
            return "match past the stretch" + at;
        if (input.compare(pos, q.length, input, pos - q.distance, q.length) != 0)
            return "match copies other bytes" + at;
        const int index = known.find(q.distance);
        if (index < 0 && q.length < piar::rar5::minMatchAt(q.distance))
            return "new match too short for its distance" + at;
        known.use(index, q.distance, q.length);
        pos += q.length;
    }
    if (pos != end)
        return "sequences end at " + std::to_string(pos) + ", the stretch at " + std::to_string(end);
    return {};
}

// Keeps every sequence of a stretch, as the checks need them all, and the largest batch.
class CollectedSequences : public piar::SequenceSink {
public:
    explicit CollectedSequences(std::vector<piar::Sequence>& all) : all_(all) {}

    void take(std::vector<piar::Sequence>& batch) override
    {
        largestBatch = std::max(largestBatch, batch.size());
        all_.insert(all_.end(), batch.begin(), batch.end());
        batch.clear();
    }

    std::size_t largestBatch = 0;

private:
    std::vector<piar::Sequence>& all_;
};

std::vector<piar::LongMatch> inside(const std::vector<piar::LongMatch>& all, std::size_t begin, std::size_t end)
{
    std::vector<piar::LongMatch> found;
    for (const auto& m : all)
        if (m.pos >= begin && m.pos + m.length <= end)
            found.push_back(m);
    return found;
}

}  // namespace

std::string checkParse(const piar::CodecSettings& s, const std::string& input)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    std::vector<piar::LongMatch> longMatches;
    piar::LongRangeMatcher(s.dictionary - 1).scan(data, 0, 0, input.size(), 0, longMatches);
    std::vector<piar::Sequence> out;
    std::unique_ptr<piar::StretchParser> parser;
    if (s.optimal)
        parser = std::make_unique<piar::OptimalParser>(s.tree, s.far, s.strong, s.prime + s.stretch, s.dictionary);
    else
        parser = std::make_unique<piar::FastParser>(s.fast);
    for (std::size_t begin = 0; begin < input.size(); begin += s.stretch) {
        const std::size_t end = std::min(begin + s.stretch, input.size());
        const auto longInside = inside(longMatches, begin, end);
        const piar::Stretch stretch{data,
                                    0,
                                    begin > s.prime ? begin - s.prime : 0,
                                    begin,
                                    end,
                                    static_cast<std::uint32_t>(s.dictionary - 1),
                                    longInside.data(),
                                    longInside.data() + longInside.size()};
        out.clear();
        CollectedSequences collected(out);
        parser->parse(stretch, collected);
        if (collected.largestBatch > piar::SequenceSink::batchSize)
            return "a batch of " + std::to_string(collected.largestBatch) + " sequences";
        piar::RepeatState known;  // what the parser can know: only this stretch's distances
        const std::string problem = checkSequences(s, input, begin, end, out, known);
        if (!problem.empty())
            return problem;
    }
    return {};
}

std::vector<std::uint8_t> compress(const piar::CodecSettings& settings, unsigned threads, const std::string& input)
{
    std::vector<std::uint8_t> out;
    piar::Compressor compressor(settings, threads,
                                [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    std::size_t at = 0;
    compressor.compress([&](std::uint8_t* buf, std::size_t size) {
        // Uneven pieces, as reads of a file may come.
        const std::size_t n = std::min({size, input.size() - at, std::size_t(77777)});
        std::memcpy(buf, input.data() + at, n);
        at += n;
        return n;
    });
    return out;
}

std::string archiveOf(const std::vector<std::uint8_t>& compressed, const std::string& input, std::size_t dictionary)
{
    namespace rar5 = piar::rar5;
    const auto seal = [](const std::string& body) {
        std::string sized;
        rar5::putVint(sized, body.size());
        sized += body;
        std::string out;
        rar5::putU32(out, piar::crc32Of(sized.data(), sized.size()));
        return out + sized;
    };
    unsigned field = 0;
    while ((rar5::minDictionary << field) < dictionary)
        ++field;
    std::string archive(reinterpret_cast<const char*>(rar5::signature), sizeof rar5::signature);
    std::string body;
    rar5::putVint(body, rar5::headMain);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);
    archive += seal(body);
    body.clear();
    rar5::putVint(body, rar5::headFile);
    rar5::putVint(body, rar5::hflData);
    rar5::putVint(body, compressed.size());
    rar5::putVint(body, rar5::fileUnixTime | rar5::fileCrc32);
    rar5::putVint(body, input.size());
    rar5::putVint(body, 0100600);
    rar5::putU32(body, 1700000000);
    rar5::putU32(body, piar::crc32Of(input.data(), input.size()));
    rar5::putVint(body, (std::uint64_t(3) << rar5::compMethodShift) | (std::uint64_t(field) << rar5::compDictShift));
    rar5::putVint(body, rar5::hostUnix);
    rar5::putVint(body, 4);
    body += "data";
    archive += seal(body);
    archive.append(reinterpret_cast<const char*>(compressed.data()), compressed.size());
    body.clear();
    rar5::putVint(body, rar5::headEnd);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);
    archive += seal(body);
    return archive;
}

}  // namespace codectest
