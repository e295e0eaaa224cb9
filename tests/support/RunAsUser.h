#pragma once
#include "platform/Administrators.h"
#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Test children under other accounts than root (the tests run as root, for whom permissions do
// not apply): "nobody", by default in the group nogroup and no other, and the real accounts a
// machine with Vyn has: a member of the administrators' group, the services' account and the
// database server's account.

inline constexpr gid_t NoGroup = 65534;

// An account as a process takes it on: user, primary group and supplementary groups.
struct TestAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The account of that name with its groups from the system's records; raises when there is none.
inline TestAccount accountNamed(const std::string& name)
{
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry)
        throw std::runtime_error("no account " + name);
    TestAccount account{name, entry->pw_uid, entry->pw_gid, {}};
    int count = 64;
    account.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(name.c_str(), entry->pw_gid, account.groups.data(), &count) < 0) {
        account.groups.resize(static_cast<size_t>(count));
        ::getgrouplist(name.c_str(), entry->pw_gid, account.groups.data(), &count);
    }
    account.groups.resize(static_cast<size_t>(count));
    return account;
}

// A real member of the administrators' group, "vynmember" (created on first use, without login
// or home): what an administrator who is not root may do.
inline TestAccount memberAccount()
{
    constexpr const char* Name = "vynmember";
    if (!::getpwnam(Name)) {
        const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                                "--shell /usr/sbin/nologin --groups ") +
                                    vyn::AdministratorsGroup + " " + Name;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot create the account " + std::string(Name));
    }
    return accountNamed(Name);
}

inline TestAccount servicesAccount() { return accountNamed(vyn::ServicesAccount); }
inline TestAccount firebirdAccount() { return accountNamed("firebird"); }
inline TestAccount nobodyAccount(gid_t group = NoGroup, const std::vector<gid_t>& groups = {})
{
    return {"nobody", 65534, group, groups};
}

// Turns the calling process, a fresh child, into the account; false when it cannot.
inline bool becomeAccount(const TestAccount& account)
{
    return ::setgroups(account.groups.size(), account.groups.data()) == 0 && ::setgid(account.gid) == 0 &&
           ::setuid(account.uid) == 0;
}

inline bool becomeNobody(gid_t group = NoGroup, const std::vector<gid_t>& groups = {})
{
    return becomeAccount(nobodyAccount(group, groups));
}

// Runs the body in a child process as the account and returns the body's result (100 when the
// child could not become the account, -1 when it did not exit normally).
inline int runAs(const TestAccount& account, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!becomeAccount(account))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int runAsNobody(const std::function<int()>& body, gid_t group = NoGroup, const std::vector<gid_t>& groups = {})
{
    return runAs(nobodyAccount(group, groups), body);
}

// A child that runs as another account beside the test. Its body gets one end of a socket pair
// to write its report on; when it returns, the child holds on to whatever it has open
// (connections, say) until the test calls finish, which closes the pair and reaps the child.
class AccountChild {
public:
    AccountChild(const TestAccount& account, const std::function<void(int channel)>& body)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        vyn::FileDescriptor ours(pair[0]);
        vyn::FileDescriptor theirs(pair[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ours.reset();
            if (!becomeAccount(account))
                ::_exit(100);
            body(theirs.get());
            char byte;
            while (::read(theirs.get(), &byte, 1) > 0) {}
            ::_exit(0);
        }
        channel_ = std::move(ours);
    }
    ~AccountChild() { finish(); }
    AccountChild(const AccountChild&) = delete;
    AccountChild& operator=(const AccountChild&) = delete;

    // The child's report up to its first line break; what came when the time is up or the
    // child has ended.
    std::string report(int timeoutMs)
    {
        std::string text;
        pollfd ready{channel_.get(), POLLIN, 0};
        char byte;
        while (text.find('\n') == std::string::npos && ::poll(&ready, 1, timeoutMs) == 1 &&
               ::read(channel_.get(), &byte, 1) == 1)
            text += byte;
        return text.substr(0, text.find('\n'));
    }

    // Lets the child end and waits for it; its exit status, -1 when it did not exit normally.
    int finish()
    {
        if (pid_ <= 0)
            return -1;
        channel_.reset();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    vyn::FileDescriptor channel_;
};

// The same as nobody.
class NobodyChild : public AccountChild {
public:
    explicit NobodyChild(const std::function<void(int channel)>& body, gid_t group = NoGroup,
                         const std::vector<gid_t>& groups = {})
        : AccountChild(nobodyAccount(group, groups), body)
    {}
};

// Repeats an action as an account until it is told to stop: a racing loop.
class Racer {
public:
    Racer(const TestAccount& account, std::function<void()> action)
        : child_(account, [action](int channel) {
              pollfd stop{channel, POLLIN, 0};
              while (::poll(&stop, 1, 0) == 0) {
                  action();
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {}
    ~Racer() { child_.finish(); }

private:
    AccountChild child_;
};
