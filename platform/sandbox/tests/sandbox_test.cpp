// The filter cannot be undone, so each case forks a child that enters the sandbox, tries one
// thing and reports through its exit code; the test process itself never enters.
#include "platform/sandbox/sandbox.hpp"

#include "platform/registry/tests/support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::sandbox {
namespace {

using namespace std::chrono_literals;
using registry::testing::read_text;
using registry::testing::TemporaryFolder;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__ and Clang through
// __has_feature(address_sanitizer); either one sets this flag, which lets the address-space case
// skip.
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// A child's exit codes besides the errno values its attempts report (0: the call worked).
constexpr int entry_failed = 125;
// A child returns this when its call worked but gave back something other than what the case
// checks. Both 124 and 125 lie above the errno values these cases expect (EPERM, ENOSYS), so
// describe can tell them apart.
constexpr int wrong_result = 124;

// The face's whole content. read_face and expect_unchanged check it byte for byte, and
// list_and_stat checks its size; at six bytes it fits read_face's 16-byte buffer in one read.
constexpr std::string_view face_text = "<svg/>";
// The mode is set after writing so that the umask does not decide it. expect_unchanged compares
// the low twelve mode bits with it, which shows that a refused chmod left the face alone.
constexpr mode_t face_mode = 0644;
// Calls newer than the system headers; numbers from 424 on are alike on every architecture
// but alpha.
constexpr long fchmodat2_call = 452;
constexpr long removexattrat_call = 466;

// What the cases work on, made before the child enters: a folder holding a face and a
// listening socket, a socket not yet connected, and a socket pair whose second end the child
// uses. After a refused attempt the folder must be as it was.
class Scratch {
public:
    // Leaves exactly two names in the folder, face.svg and the bound listener, which is what
    // expect_unchanged looks for. The unconnected socket and the pair are made here because the
    // child cannot call socket or socketpair once inside.
    Scratch()
    {
        // The temporary ofstream flushes and closes at the end of this statement, before
        // permissions runs on the file.
        std::ofstream(face()) << face_text;
        std::filesystem::permissions(face(), static_cast<std::filesystem::perms>(face_mode));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto const address = listener_address();
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
    }
    ~Scratch()
    {
        // A socket call that failed left -1 here, and close then fails harmlessly with EBADF.
        for (int fd : { m_listener, m_unconnected, m_pair[0], m_pair[1] })
            ::close(fd);
    }
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;

    // path("") gives the folder itself with a trailing separator; list_and_stat opens the folder
    // this way.
    std::filesystem::path path(std::string_view name) const { return m_folder.path() / name; }
    std::string face() const { return path("face.svg"); }
    std::string fresh() const { return path("fresh.svg"); } // a name that is not there
    int unconnected() const { return m_unconnected; }
    int parent_end() const { return m_pair[0]; }
    int child_end() const { return m_pair[1]; }

    // Built anew on each call, so bind in the constructor and the connect attempt name the same
    // path.
    sockaddr_un listener_address() const
    {
        // The designated initializer zeroes every other member, so sun_path starts as all zeros.
        sockaddr_un address { .sun_family = AF_UNIX };
        auto const name = path("listener").string();
        // Copies the name with its terminating zero, but never more than sizeof sun_path bytes.
        std::copy_n(name.c_str(), std::min(name.size() + 1, sizeof address.sun_path), address.sun_path);
        return address;
    }

    // Run after every case. A refused rename, unlink, mkdir, symlink, creat or open that had
    // worked would show here as an extra or missing name, changed text or a changed mode.
    void expect_unchanged() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_folder.path()))
            names.push_back(entry.path().filename());
        // directory_iterator promises no order, so the names are sorted before they are compared
        // with the sorted list.
        std::ranges::sort(names);
        EXPECT_EQ(names, (std::vector<std::string> { "face.svg", "listener" }));
        EXPECT_EQ(read_text(face()), face_text);
        struct stat status { };
        ASSERT_EQ(::stat(face().c_str(), &status), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits that st_mode also holds.
        EXPECT_EQ(status.st_mode & 07777, face_mode);
    }

private:
    // Built before the constructor body writes into it. The destructor body closes the fds before
    // this member removes the folder.
    TemporaryFolder m_folder { "orvex-sandbox" };
    int m_listener = -1;
    int m_unconnected = -1;
    int m_pair[2] = { -1, -1 };
};

// A default Ending is Running with value 0. run_sandboxed returns it both for a failed fork and
// for a child killed at the deadline.
struct Ending {
    enum Kind { Exited, Signalled, Running } kind = Running;
    int value = 0; // the exit code or the signal
};

std::string describe(Ending ending)
{
    switch (ending.kind) {
    case Ending::Exited:
        if (ending.value == entry_failed)
            return "could not enter the sandbox (its message is on standard error)";
        if (ending.value == wrong_result)
            return "exited with a wrong result";
        // Any other code is read as an errno: 0 gives the success text, 1 gives EPERM's text.
        return "exited " + std::to_string(ending.value) + " (" + std::strerror(ending.value) + ")";
    case Ending::Signalled:
        return std::string("ended by signal ") + ::strsignal(ending.value);
    case Ending::Running:
        break;
    }
    // A failed fork also reaches this text; run_sandboxed reports that case separately with
    // ADD_FAILURE.
    return "still running at the deadline (killed)";
}

// Generous, for a loaded machine: only the CPU-limit case takes more than a moment.
constexpr auto child_deadline = 20s;

// Forks a child that enters the sandbox and then runs `attempt`, whose value becomes its exit
// code. The child leaves by _exit: no atexit handlers, and no LeakSanitizer pass, whose
// stop-the-world uses ptrace. A child still running at the deadline is killed.
Ending run_sandboxed(Limits const& limits, std::function<int()> const& attempt)
{
    // The child gets a copy of the parent's memory and fds, so the Scratch sockets and the
    // lambda's reference to the scratch stay valid inside it.
    pid_t const child = ::fork();
    if (child == 0) {
        // No core files from the children that are meant to die.
        rlimit const no_core { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &no_core);
        // The message goes out with a raw write, and _exit skips stdio buffers and the destructors
        // of the copied test state.
        if (auto entered = enter(limits); !entered) {
            auto const line = entered.error() + "\n";
            // The result is ignored because the child exits next either way; the variable only
            // silences warn_unused_result.
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
            ::_exit(entry_failed);
        }
        ::_exit(attempt());
    }
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    // Polling with WNOHANG every 10ms, rather than making one blocking waitpid, lets a child that
    // never ends be killed at child_deadline instead of hanging the suite. That is at most about
    // 20s / 10ms = 2000 polls.
    auto const end = std::chrono::steady_clock::now() + child_deadline;
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    // Only a child still running at the deadline gets here. The blocking waitpid reaps it after
    // SIGKILL so that no zombie stays behind.
    if (waited == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return {};
    }
    // WEXITSTATUS keeps only the low eight bits of the attempt's int. The errno values and 124/125
    // all fit in that range.
    if (WIFEXITED(status))
        return { Ending::Exited, WEXITSTATUS(status) };
    return { Ending::Signalled, WTERMSIG(status) };
}

// An empty Limits leaves both resource limits as they are, so only the filter applies.
Ending run_sandboxed(std::function<int()> const& attempt) { return run_sandboxed(Limits {}, attempt); }

// 0 when the call worked, else its errno.
int outcome(long result) { return result < 0 ? errno : 0; }

// Gives -1 for a signal or a timed-out child. No case expects -1, since exit codes run from 0 to
// 255.
int exit_code(Ending ending) { return ending.kind == Ending::Exited ? ending.value : -1; }

// Gives -1 when the child exited or ran out the deadline; -1 matches no signal number.
int ending_signal(Ending ending) { return ending.kind == Ending::Signalled ? ending.value : -1; }

// A memfd of `size` bytes, filled through a mapping; -1 with errno set when any step fails.
int filled_memfd(std::size_t size, unsigned char value)
{
    // The filter has no rule for memfd_create, so the default allow lets this call through inside
    // the sandbox.
    int const fd = ::memfd_create("orvex-pixels", MFD_CLOEXEC);
    // ftruncate gives the memfd its size. Without it the mapping would have no pages behind it,
    // and touching it would raise SIGBUS.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return -1;
    // MAP_SHARED makes the writes land in the memfd itself, where a later pread or another
    // process's mapping sees them.
    void* const pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        return -1;
    std::memset(pixels, value, size);
    ::munmap(pixels, size);
    // The fd stays open. The mapping is gone, but the bytes stay in the memfd.
    return fd;
}

// One row per parameterised case. run executes in the sandboxed child, its return becomes the exit
// code, and that code is compared with expected.
struct Attempt {
    std::string_view name;
    // A plain function pointer; the capture-less lambdas in attempts convert to it.
    int (*run)(Scratch const& scratch);
    int expected; // 0: the call works; else the errno it fails with
};

// The refusals come first, then what must still work. Each row runs in a child of its own, with a
// fresh Scratch.
Attempt const attempts[] = {
    // What the sandbox refuses.
    { "socket", [](Scratch const&) { return outcome(::socket(AF_UNIX, SOCK_STREAM, 0)); }, EPERM },
    { "socketpair",
        [](Scratch const&) {
            int pair[2];
            return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        },
        EPERM },
    { "connect_held_socket",
        [](Scratch const& scratch) {
            // Uses a socket made before entering and a listener that really exists, so the filter
            // is the only thing left that can make connect fail with EPERM.
            auto const address = scratch.listener_address();
            return outcome(::connect(
                scratch.unconnected(), reinterpret_cast<sockaddr const*>(&address), sizeof address));
        },
        EPERM },
    { "execve",
        [](Scratch const&) {
            char const* const arguments[] = { "/bin/true", nullptr };
            // Had execve run, /bin/true would replace the child and exit 0; EPERM only comes back
            // if the call was refused.
            return outcome(::execve("/bin/true", const_cast<char* const*>(arguments), environ));
        },
        EPERM },
    { "open_write_create",
        [](Scratch const& scratch) {
            return outcome(::open(scratch.fresh().c_str(), O_WRONLY | O_CREAT, 0644));
        },
        EPERM },
    { "openat_read_write",
        [](Scratch const& scratch) { return outcome(::openat(AT_FDCWD, scratch.face().c_str(), O_RDWR)); },
        EPERM },
    { "openat_read_create",
        [](Scratch const& scratch) {
            // O_RDONLY is 0, so no rule can match it. O_CREAT alone matches its rule: 0x40 & 0x40
            // == 0x40 with Linux's flag values.
            return outcome(::openat(AT_FDCWD, scratch.fresh().c_str(), O_RDONLY | O_CREAT, 0644));
        },
        EPERM },
    { "openat_read_truncate", // Linux truncates even a read-only open
        [](Scratch const& scratch) {
            // The O_TRUNC rule matches even though the access mode is read-only.
            return outcome(::openat(AT_FDCWD, scratch.face().c_str(), O_RDONLY | O_TRUNC));
        },
        EPERM },
    { "open_append",
        [](Scratch const& scratch) { return outcome(::open(scratch.face().c_str(), O_WRONLY | O_APPEND)); },
        EPERM },
    { "creat", [](Scratch const& scratch) { return outcome(::creat(scratch.fresh().c_str(), 0644)); },
        EPERM },
    { "openat2",
        [](Scratch const& scratch) {
            // A plain read-only request. openat2 is refused whole with ENOSYS, whatever flags the
            // struct carries.
            open_how how { .flags = O_RDONLY };
            return outcome(::syscall(SYS_openat2, AT_FDCWD, scratch.face().c_str(), &how, sizeof how));
        },
        ENOSYS },
    { "rename",
        [](Scratch const& scratch) {
            return outcome(::rename(scratch.face().c_str(), scratch.fresh().c_str()));
        },
        EPERM },
    { "unlink", [](Scratch const& scratch) { return outcome(::unlink(scratch.face().c_str())); }, EPERM },
    { "mkdir", [](Scratch const& scratch) { return outcome(::mkdir(scratch.fresh().c_str(), 0755)); },
        EPERM },
    { "symlink",
        [](Scratch const& scratch) {
            return outcome(::symlink(scratch.face().c_str(), scratch.fresh().c_str()));
        },
        EPERM },
    { "chmod", [](Scratch const& scratch) { return outcome(::chmod(scratch.face().c_str(), 0600)); }, EPERM },
    { "fchmodat2",
        [](Scratch const& scratch) {
            // The number is passed straight to syscall, so the case runs even where libc has
            // neither a wrapper nor a SYS_ name for it. The last argument is the flags, here 0.
            return outcome(::syscall(fchmodat2_call, AT_FDCWD, scratch.face().c_str(), 0600, 0));
        },
        EPERM },
    { "removexattrat", // refused by name, or as newer than libseccomp's table (ENOSYS)
        [](Scratch const& scratch) {
            int const result =
                outcome(::syscall(removexattrat_call, AT_FDCWD, scratch.face().c_str(), 0, "user.orvex"));
            // ENOSYS is folded into EPERM here, so the row's single expected value covers both
            // ways of refusing the call.
            return result == ENOSYS ? EPERM : result;
        },
        EPERM },
    { "truncate", [](Scratch const& scratch) { return outcome(::truncate(scratch.face().c_str(), 0)); },
        EPERM },
    { "ptrace_traceme", [](Scratch const&) { return outcome(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); },
        EPERM },
    { "process_vm_readv",
        [](Scratch const&) {
            // The call reads the child's own memory. process_vm_readv is refused whatever its
            // target, so even this self-read must fail.
            char source = 'x';
            char target = 0;
            iovec local { &target, 1 };
            iovec remote { &source, 1 };
            return outcome(::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0));
        },
        EPERM },
    { "io_uring_setup",
        [](Scratch const&) {
            io_uring_params parameters {};
            // Asks for an ordinary four-entry ring. The filter refuses the call at entry, before
            // the kernel reads the parameters.
            return outcome(::syscall(SYS_io_uring_setup, 4, &parameters));
        },
        EPERM },
    { "kill_parent", [](Scratch const&) { return outcome(::kill(::getppid(), 0)); }, EPERM },
    { "kill_process_group", [](Scratch const&) { return outcome(::kill(0, 0)); }, EPERM },
    { "setrlimit",
        [](Scratch const&) {
            // Reads RLIMIT_NOFILE and hands it back unchanged. setrlimit is refused by name, so
            // even this no-op fails.
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit); // even setting what is there
            return outcome(::setrlimit(RLIMIT_NOFILE, &limit));
        },
        EPERM },
    { "setrlimit_call",
        [](Scratch const&) {
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // Goes through syscall so that the setrlimit call itself is tried, whichever call the
            // library's wrapper would use.
            return outcome(::syscall(SYS_setrlimit, RLIMIT_NOFILE, &limit));
        },
        EPERM },

    // What the sandbox still lets through.
    { "read_face",
        [](Scratch const& scratch) {
            // None of write_flags is set, so the open rules let this open pass.
            int const fd = ::open(scratch.face().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno;
            char text[16] = {};
            auto const size = ::read(fd, text, sizeof text);
            // One read of up to 16 bytes must return exactly the six bytes of face_text.
            return size >= 0 && std::string_view(text, size) == face_text ? 0 : wrong_result;
        },
        0 },
    { "read_fontconfig",
        [](Scratch const&) {
            // The filter has no path rules, so reading a file outside the folder also works. This
            // file has to exist on the test machine.
            return outcome(::openat(AT_FDCWD, "/etc/fonts/fonts.conf", O_RDONLY | O_CLOEXEC));
        },
        0 },
    { "list_and_stat",
        [](Scratch const& scratch) {
            DIR* const folder = ::opendir(scratch.path("").c_str());
            if (folder == nullptr)
                return errno;
            int entries = 0;
            while (::readdir(folder) != nullptr)
                ++entries;
            ::closedir(folder);
            struct stat status { };
            if (::stat(scratch.face().c_str(), &status) != 0)
                return errno;
            // The four entries are ".", "..", face.svg and listener.
            return entries == 4 && status.st_size == static_cast<off_t>(face_text.size()) ? 0 : wrong_result;
        },
        0 },
    { "memfd_map_write",
        [](Scratch const&) {
            // Fills 1 MiB with 0x5a, then reads one byte at offset 12345 through pread rather than
            // the mapping, which shows the bytes reached the memfd.
            int const fd = filled_memfd(1 << 20, 0x5a);
            if (fd < 0)
                return errno;
            unsigned char byte = 0;
            return ::pread(fd, &byte, 1, 12345) == 1 && byte == 0x5a ? 0 : wrong_result;
        },
        0 },
    { "thread",
        [](Scratch const&) {
            int value = 0;
            // The join both waits for the thread and makes its write to value visible here.
            std::thread([&value] { value = 7; }).join();
            return value == 7 ? 0 : wrong_result;
        },
        0 },
    { "signal_self",
        [](Scratch const&) {
            // Signal 0 sends nothing and only checks the target. kill passes because its first
            // argument equals the pid that enter recorded, which is this child's own.
            if (::kill(::getpid(), 0) != 0)
                return errno;
            // tgkill goes through syscall with this process's id as its first argument, the one
            // the filter compares.
            return outcome(::syscall(SYS_tgkill, ::getpid(), ::gettid(), 0));
        },
        0 },
    { "getrlimit",
        [](Scratch const&) {
            rlimit limit {};
            // Reading a limit passes: prlimit64 is refused only when it carries a new limit.
            return outcome(::getrlimit(RLIMIT_NOFILE, &limit));
        },
        0 },
};

// Argument lookup finds this overload in the namespace, so gtest prints a row by its name rather
// than by the struct's raw bytes.
void PrintTo(Attempt const& attempt, std::ostream* out) { *out << attempt.name; }

class SandboxAttempt : public testing::TestWithParam<Attempt> { };

// The Scratch is built in the parent before the fork. After the child ends, the parent checks the
// exit code against the row and checks that the folder was left as it was.
TEST_P(SandboxAttempt, EndsAsExpected)
{
    Scratch const scratch;
    auto const& attempt = GetParam();
    auto const ending = run_sandboxed([&] { return attempt.run(scratch); });
    EXPECT_EQ(exit_code(ending), attempt.expected) << attempt.name << ": " << describe(ending);
    scratch.expect_unchanged();
}

// The generator turns each row's name into its test name, as in
// Sandbox/SandboxAttempt.EndsAsExpected/socket. Each name must therefore be letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxAttempt, testing::ValuesIn(attempts),
    [](testing::TestParamInfo<Attempt> const& info) { return std::string(info.param.name); });

// The child sends a filled memfd's fd as SCM_RIGHTS, with one data byte, over its end of the pair.
// The parent maps the fd it receives to check the bytes.
TEST(Sandbox, PassesAMemfdBackOverItsSocket)
{
    Scratch const scratch;
    constexpr std::size_t size = 64 * 1024;
    auto const ending = run_sandboxed([&] {
        int const fd = filled_memfd(size, 0xa7);
        if (fd < 0)
            return errno;
        char byte = 'p';
        iovec data { &byte, 1 };
        // alignas lets the buffer be read as a cmsghdr, and CMSG_SPACE leaves room for one int
        // plus padding.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {
            .msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control
        };
        cmsghdr* const header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        // sendmsg on a socket the child already holds is not refused. The kernel queues the
        // message with its own reference to the memfd, so the child may exit before the parent
        // receives it.
        return outcome(::sendmsg(scratch.child_end(), &message, 0));
    });
    // If the child did not send, there is nothing to receive, so the test stops here.
    ASSERT_EQ(exit_code(ending), 0) << describe(ending);

    char byte = 0;
    iovec data { &byte, 1 };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {
        .msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control
    };
    // The child has already ended, so the message is queued. MSG_DONTWAIT makes a missing message
    // fail at once rather than block.
    ASSERT_EQ(::recvmsg(scratch.parent_end(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC), 1)
        << std::strerror(errno);
    cmsghdr const* const header = CMSG_FIRSTHDR(&message);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->cmsg_type, SCM_RIGHTS);
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    // The received fd is new in this process but names the same memfd, so the child's 0xa7 bytes
    // show through the mapping.
    void* const pixels = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(pixels, MAP_FAILED) << std::strerror(errno);
    auto const* const bytes = static_cast<unsigned char const*>(pixels);
    EXPECT_EQ(byte, 'p');
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0xa7; }));
    ::munmap(pixels, size);
    ::close(fd);
}

TEST(Sandbox, CoversThreadsStartedBeforeEntering)
{
    pid_t const child = ::fork();
    if (child == 0) {
        // The worker waits until enter has returned, so its socket call comes after the filter is
        // loaded. An EPERM from it shows the filter also covers a thread started before entering.
        std::atomic<bool> entered = false;
        int result = wrong_result;
        std::thread worker([&] {
            entered.wait(false);
            result = outcome(::socket(AF_UNIX, SOCK_STREAM, 0));
        });
        // If enter fails, the child exits with entry_failed, whatever the worker got.
        bool const ok = enter(Limits {}).has_value();
        entered = true;
        entered.notify_one();
        worker.join();
        ::_exit(ok ? result : entry_failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM) << std::strerror(WEXITSTATUS(status));
}

// abort sends its signal to the process itself, which the signal rules allow. Had that been
// refused, the child would go on to return 0 and exit normally.
TEST(Sandbox, AbortStillEndsTheProcess)
{
    auto const ending = run_sandboxed([] {
        std::abort();
        // Never reached; it is only there so that the lambda returns int.
        return 0;
    });
    EXPECT_EQ(ending.kind, Ending::Signalled) << describe(ending);
    EXPECT_EQ(ending.value, SIGABRT) << describe(ending);
}

TEST(Sandbox, CallsOfOtherAbisKillTheProcess)
{
#if defined(__x86_64__)
    // The 32-bit ABI's getpid through int 0x80; a kernel without it gives no baseline.
    auto const getpid_32 = [] {
        // 20 is getpid in the 32-bit x86 call table. "+a" passes it in eax and takes the result
        // back from the same register.
        long result = 20;
        asm volatile("int $0x80" : "+a"(result) : : "memory");
        return result;
    };
    // The probe runs in a child outside the sandbox, since a kernel without int 0x80 may end the
    // prober. Only a clean exit with 0 counts as support.
    pid_t const probe = ::fork();
    if (probe == 0)
        ::_exit(getpid_32() == ::getpid() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    bool const has_32_bit_calls = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // Bit 30 marks x32 call numbers. OR-ing it onto getpid's native number gives its x32 form,
    // which the filter's architecture check answers with SIGSYS.
    constexpr long x32_bit = 0x40000000;
    auto const x32 = run_sandboxed([] { return outcome(::syscall(x32_bit | SYS_getpid)); });
    EXPECT_EQ(ending_signal(x32), SIGSYS) << "x32 getpid: " << describe(x32);
    // The x32 check comes before the skip, so it still counts on kernels without int 0x80.
    if (!has_32_bit_calls)
        GTEST_SKIP() << "this kernel runs no 32-bit calls (int 0x80)";
    auto const int80 = run_sandboxed([&] { return getpid_32() == ::getpid() ? 0 : wrong_result; });
    EXPECT_EQ(ending_signal(int80), SIGSYS) << "int 0x80 getpid: " << describe(int80);
#else
    GTEST_SKIP() << "the other ABIs tried here are x86-64's";
#endif
}

TEST(Sandbox, AddressSpaceLimitRefusesABigAllocation)
{
    if (address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory is past any small address-space limit";
    // The limit is 64 MiB and the malloc asks for 256 MiB, so the mapping behind it cannot fit and
    // malloc must return null. volatile keeps the call from being dropped.
    auto const ending = run_sandboxed(Limits { .address_space_bytes = 64u << 20 }, [] {
        void* volatile block = std::malloc(256u << 20);
        return block == nullptr ? 0 : wrong_result;
    });
    EXPECT_EQ(exit_code(ending), 0) << describe(ending);
}

TEST(Sandbox, CpuLimitEndsABusyLoop)
{
    // The soft limit is one second and the hard limit one more. SIGXCPU comes first, and SIGKILL
    // follows if the process outlives SIGXCPU.
    auto const ending = run_sandboxed(Limits { .cpu_seconds = 1 }, [] {
        // volatile keeps the compiler from assuming that this side-effect-free loop ends.
        volatile bool spinning = true;
        while (spinning) { }
        return 0;
    });
    ASSERT_EQ(ending.kind, Ending::Signalled) << describe(ending);
    EXPECT_TRUE(ending.value == SIGXCPU || ending.value == SIGKILL) << describe(ending);
}

// The second enter fails in apply, before any second filter is built. setrlimit is refused with
// EPERM, and the expected text is the C library's strerror text for EPERM.
TEST(Sandbox, LimitsCannotBeSetOnceInside)
{
    auto const ending = run_sandboxed([] {
        // getrlimit still works inside, so the failure comes only from the setrlimit step and
        // carries the CPU-time wording.
        auto const again = enter(Limits { .cpu_seconds = 5 });
        return !again && again.error() == "Cannot set the sandbox's CPU-time limit: Operation not permitted"
            ? 0
            : wrong_result;
    });
    EXPECT_EQ(exit_code(ending), 0) << describe(ending);
}

}
}
