#include "platform/registry/file_store.hpp"

#include "platform/registry/export_format.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace platform::registry {

namespace {

// Failures of the file system in the registry's numbering. None of them is a "not found"
// code: those are kept for a key or value that does not exist, which callers may accept.
struct ErrnoCode {
    int error;
    std::uint32_t code;
};
constexpr ErrnoCode errno_codes[] = {
    { EACCES, code::access_denied },
    { EPERM, code::access_denied },
    { EROFS, 19 }, // ERROR_WRITE_PROTECT
    { ENOSPC, code::disk_full },
    { EDQUOT, code::disk_full },
};

Error system_error(int error, std::string message)
{
    auto const found = std::ranges::find(errno_codes, error, &ErrnoCode::error);
    return Error { .code = found == std::end(errno_codes) ? code::write_fault : found->code,
        .message = fmt::format("{}: {}", message, std::strerror(error)) };
}

Error not_found(std::string message)
{
    return Error { .code = code::file_not_found, .message = std::move(message) };
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and gives close's errno, or 0.
    int close()
    {
        int const result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd = -1;
};

// What a file that is not a regular file is, in the words of a message.
struct FileKind {
    mode_t type;
    std::string_view name;
};
constexpr FileKind file_kinds[] = {
    { S_IFDIR, "a folder" },
    { S_IFIFO, "a FIFO" },
    { S_IFCHR, "a character device" },
    { S_IFBLK, "a block device" },
    { S_IFSOCK, "a socket" },
};

std::string_view kind_of(mode_t mode)
{
    auto const found = std::ranges::find(file_kinds, mode & S_IFMT, &FileKind::type);
    return found == std::end(file_kinds) ? "no regular file" : found->name;
}

// The refusal of what is no regular file: "{failed}: {subject} is a FIFO, not a regular file".
Error not_regular(std::string failed, std::string_view subject, mode_t mode)
{
    return Error { .code = code::access_denied,
        .message = fmt::format("{}: {} is {}, not a regular file", failed, subject, kind_of(mode)) };
}

Error too_large(std::string_view what, std::filesystem::path const& path, std::size_t size)
{
    return Error { .code = code::invalid_data,
        .message = fmt::format("{} {}: {} bytes, more than the {} bytes a key's file may hold", what,
            path.string(), size, largest_file) };
}

// Opens without waiting: a FIFO's open would wait for a writer, a device's may wait for the
// device. The caller looks at what it opened before it reads.
int open_without_waiting(std::filesystem::path const& path, int flags, mode_t mode = 0)
{
    return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
}

// The file's bytes, or none when it does not exist. Only a regular file of at most
// `largest_file` bytes is read.
std::expected<std::optional<std::string>, Error> read_file(std::filesystem::path const& path)
{
    FileDescriptor fd(open_without_waiting(path, O_RDONLY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string> {};
        if (errno == ENXIO) // a socket, which cannot be opened
            return std::unexpected(not_regular(fmt::format("Cannot read {}", path.string()), "it", S_IFSOCK));
        return std::unexpected(system_error(errno, fmt::format("Cannot read {}", path.string())));
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_error(errno, fmt::format("Cannot read {}", path.string())));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(not_regular(fmt::format("Cannot read {}", path.string()), "it", info.st_mode));
    auto const size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (size > largest_file)
        return std::unexpected(too_large("Cannot read", path, size));
    // Read in the size it has now, once: a file grown meanwhile is read to its end all the same.
    std::string text;
    text.reserve(size + 1);
    char buffer[8192];
    for (;;) {
        ssize_t const count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(system_error(errno, fmt::format("Cannot read {}", path.string())));
        if (count == 0)
            return std::optional<std::string> { std::move(text) };
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > largest_file) {
            struct stat grown { };
            auto const now = ::fstat(fd.get(), &grown) == 0 ? static_cast<std::size_t>(grown.st_size) : 0;
            return std::unexpected(too_large("Cannot read", path, std::max(now, text.size())));
        }
    }
}

// Gives 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t const count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return EIO;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

// Gives the new file the old one's owner and group, or its group alone; false when neither
// may be given (the file is then ours, as any new file of ours is).
bool keep_owner(int fd, struct stat const& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return true;
    return ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

// The temporary file that a replace writes beside `file`: a dot, the file's name, our marker
// and the letters and digits that mkostemp puts in place of the X's. The marker keeps apart
// the names a person gives copies beside the file (".Orvex.reg.backup", ".Orvex.reg.202612"),
// which are never taken for temporaries left behind.
constexpr std::string_view temporary_marker = ".orvex-save-";
constexpr std::string_view temporary_suffix = "XXXXXX";

std::string temporary_prefix(std::filesystem::path const& file)
{
    return "." + file.filename().string() + std::string(temporary_marker);
}

bool is_temporary_of(std::filesystem::path const& file, std::string_view entry)
{
    auto const prefix = temporary_prefix(file);
    if (entry.size() != prefix.size() + temporary_suffix.size() || !entry.starts_with(prefix))
        return false;
    return std::ranges::all_of(entry.substr(prefix.size()),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Removes the temporaries that replaces cut short (by a crash, a kill) left beside the file.
// Only with the lock held: then no replace of ours is writing one. Failures change nothing
// of the file, so they are let be.
void remove_stale_temporaries(std::filesystem::path const& file)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(file.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        auto const& entry = *entries;
        std::error_code unknown;
        if (is_temporary_of(file, entry.path().filename().string())
            && entry.symlink_status(unknown).type() == std::filesystem::file_type::regular)
            ::unlink(entry.path().c_str());
    }
}

// Replaces the file by one holding `text`: a temporary file beside it, written, synced,
// renamed over it. On failure the temporary file is removed and the old file stays.
std::expected<void, Error> replace_file(
    std::filesystem::path const& path, std::string_view text, FaultHook const& fault)
{
    // What could not be read back is not written: the old file stays readable.
    if (text.size() > largest_file)
        return std::unexpected(too_large("Cannot write", path, text.size()));
    auto const folder = path.parent_path();
    auto const step = [&](ReplaceStep s) { return fault ? fault(s) : 0; };
    std::string temporary = (folder / (temporary_prefix(path) + std::string(temporary_suffix))).string();

    int error = step(ReplaceStep::CreateTemporary);
    FileDescriptor fd(error ? -1 : ::mkostemp(temporary.data(), O_CLOEXEC));
    if (error == 0 && fd.get() < 0)
        error = errno;
    if (error != 0)
        return std::unexpected(
            system_error(error, fmt::format("Cannot create a file in {}", folder.string())));

    auto const fail = [&](int error, std::string_view what) -> std::expected<void, Error> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error, fmt::format("Cannot {} {}", what, path.string())));
    };
    // The new file takes the old one's permissions, and its owner where the system lets us;
    // a first file keeps the temporary file's, for the owner alone.
    if (struct stat old {}; ::stat(path.c_str(), &old) == 0) {
        [[maybe_unused]] bool const owner_kept = keep_owner(fd.get(), old);
        if (::fchmod(fd.get(), old.st_mode & 0777) != 0)
            return fail(errno, "write");
    }
    if (int const e = step(ReplaceStep::Write); e != 0)
        return fail(e, "write");
    if (int const e = write_all(fd.get(), text); e != 0)
        return fail(e, "write");
    if (int const e = step(ReplaceStep::Sync); e != 0)
        return fail(e, "write");
    if (::fsync(fd.get()) != 0)
        return fail(errno, "write");
    if (int const e = fd.close(); e != 0)
        return fail(e, "write");
    if (int const e = step(ReplaceStep::Rename); e != 0)
        return fail(e, "replace");
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno, "replace");

    // The rename is what makes the new values visible; syncing the folder only makes it
    // durable, and a file system that cannot do so has still done the replace.
    if (step(ReplaceStep::SyncFolder) == 0) {
        FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder_fd.get() >= 0)
            ::fsync(folder_fd.get());
    }
    return {};
}

// The file that a path names, its symbolic links followed: a replace goes to the final
// target, in the target's own folder, and the links stay as they are.
std::expected<std::filesystem::path, Error> link_target(std::filesystem::path const& path)
{
    constexpr int most_links = 40; // the system's own limit on a path
    auto current = path;
    for (int followed = 0; followed < most_links; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        auto target = std::filesystem::read_symlink(current, error);
        if (error)
            return std::unexpected(
                system_error(error.value(), fmt::format("Cannot read {}", current.string())));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::unexpected(system_error(ELOOP, fmt::format("Cannot read {}", path.string())));
}

// A file that may not be written is refused rather than replaced, as the registry refuses
// to write a key without write access. Root, whom permissions do not bind, is refused a
// file that grants no one write permission.
std::expected<void, Error> writable(std::filesystem::path const& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return {};
    int error = 0;
    if ((info.st_mode & 0222) == 0)
        error = EACCES;
    else if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        error = errno;
    if (error != 0)
        return std::unexpected(system_error(error, fmt::format("Cannot write {}", file.string())));
    return {};
}

// How often a held lock is tried again while a set or removal waits for it.
constexpr std::chrono::milliseconds lock_retry { 20 };

// Takes the exclusive lock on the open lock file, trying until `deadline`. The lock file
// must be a regular file: anything else is refused, as it is no lock of ours.
std::expected<void, Error> lock_until(int fd, std::filesystem::path const& file,
    std::filesystem::path const& lock_file, std::chrono::steady_clock::time_point deadline)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return std::unexpected(system_error(errno, fmt::format("Cannot lock {}", file.string())));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(
            not_regular(fmt::format("Cannot lock {}", file.string()), lock_file.string(), info.st_mode));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return {};
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return std::unexpected(system_error(errno, fmt::format("Cannot lock {}", file.string())));
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::unexpected(
                Error { .code = code::sharing_violation, .message = std::string(lock_held_message) });
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(lock_retry, deadline - now));
    }
}

// Runs one read-modify-write of the file under an advisory lock on a file beside it, so that
// two programs saving at once each start from what the other wrote; the temporaries that
// earlier ones left go first. The lock file goes when the work is done; one removed while
// this process waited for it is no lock any more, so the lock is taken again on the file of
// that name. A lock that another program holds for all of `wait` refuses the work.
std::expected<void, Error> while_locked(std::filesystem::path const& file, std::chrono::milliseconds wait,
    std::function<std::expected<void, Error>()> const& work)
{
    auto const folder = file.parent_path();
    auto const lock_file = folder / ("." + file.filename().string() + ".lock");
    auto const deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        FileDescriptor fd(open_without_waiting(lock_file, O_RDONLY | O_CREAT | O_NOFOLLOW, 0644));
        if (fd.get() < 0 && errno == ENXIO)
            return std::unexpected(
                not_regular(fmt::format("Cannot lock {}", file.string()), lock_file.string(), S_IFSOCK));
        if (fd.get() < 0)
            return std::unexpected(
                system_error(errno, fmt::format("Cannot create a file in {}", folder.string())));
        if (auto locked = lock_until(fd.get(), file, lock_file, deadline); !locked)
            return locked;
        struct stat held { };
        struct stat named { };
        if (::fstat(fd.get(), &held) != 0)
            return std::unexpected(system_error(errno, fmt::format("Cannot lock {}", file.string())));
        if (::lstat(lock_file.c_str(), &named) != 0) {
            if (errno == ENOENT)
                continue;
            return std::unexpected(system_error(errno, fmt::format("Cannot lock {}", file.string())));
        }
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;
        remove_stale_temporaries(file);
        auto result = work();
        ::unlink(lock_file.c_str());
        return result;
    }
}

bool valid_name(std::string_view name)
{
    return std::ranges::none_of(
        name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The key's values as its file held them when it was read.
class FileSnapshot final : public Key {
public:
    FileSnapshot(std::shared_ptr<ExportIndex const> values, std::filesystem::path file)
        : m_values(std::move(values))
        , m_file(std::move(file))
    {
    }

    std::expected<std::unique_ptr<Key>, Error> snapshot() const override
    {
        return std::make_unique<FileSnapshot>(m_values, m_file);
    }

    std::expected<Value, Error> query(std::string_view name) const override
    {
        if (auto value = m_values->find(name))
            return std::move(*value);
        return std::unexpected(not_found(fmt::format("No value \"{}\" in {}", name, m_file.string())));
    }

    std::expected<void, Error> set(std::string_view name, Value const&) override { return refused(name); }
    std::expected<void, Error> remove(std::string_view name) override { return refused(name); }

private:
    std::expected<void, Error> refused(std::string_view name) const
    {
        return std::unexpected(Error { .code = code::access_denied,
            .message =
                fmt::format("Cannot write \"{}\": a snapshot of {} is read-only", name, m_file.string()) });
    }

    std::shared_ptr<ExportIndex const> m_values;
    std::filesystem::path m_file;
};

class FileKey final : public Key {
public:
    FileKey(std::filesystem::path file, std::string key_path, FaultHook const& fault,
        std::chrono::milliseconds lock_wait)
        : m_file(std::move(file))
        , m_key_path(std::move(key_path))
        , m_fault(fault)
        , m_lock_wait(lock_wait)
    {
    }

    std::expected<std::unique_ptr<Key>, Error> snapshot() const override
    {
        auto values = read_values();
        if (!values)
            return std::unexpected(values.error());
        return std::make_unique<FileSnapshot>(std::move(*values), m_file);
    }

    std::expected<Value, Error> query(std::string_view name) const override
    {
        auto const values = read_values();
        if (!values)
            return std::unexpected(values.error());
        if (auto value = (*values)->find(name))
            return std::move(*value);
        return std::unexpected(no_value(name));
    }

    std::expected<void, Error> set(std::string_view name, Value const& value) override
    {
        if (auto valid = check_name(name); !valid)
            return valid;
        return edit(
            [&](std::string_view text) { return export_with_value(text, m_key_path, name, value); }, {});
    }

    std::expected<void, Error> remove(std::string_view name) override
    {
        return edit([&](std::string_view text) { return export_without_value(text, m_key_path, name); },
            std::unexpected(no_value(name)));
    }

    // Every change in one replace of the file: all of them or, when one cannot be made, none.
    std::expected<void, Error> change(std::span<Change const> changes) override
    {
        for (auto const& change : changes)
            if (change.value)
                if (auto valid = check_name(change.name); !valid)
                    return valid;
        return edit(
            [&](std::string_view text) -> ExportEdit {
                std::optional<std::string> changed;
                for (auto const& [name, value] : changes) {
                    std::string_view const now = changed ? std::string_view(*changed) : text;
                    auto next = value ? export_with_value(now, m_key_path, name, *value)
                                      : export_without_value(now, m_key_path, name);
                    if (!next)
                        return next;
                    if (*next)
                        changed = std::move(**next);
                }
                return changed;
            },
            {});
    }

private:
    using Edit = std::function<ExportEdit(std::string_view)>;

    static std::expected<void, Error> check_name(std::string_view name)
    {
        if (valid_name(name))
            return {};
        return std::unexpected(Error { .code = code::invalid_name,
            .message = fmt::format("Value name holds a control character: {:?}", name) });
    }

    // One read-modify-write of the file, through its links, under the lock; `unchanged` is
    // the answer when the change leaves the file as it is.
    std::expected<void, Error> edit(Edit const& change, std::expected<void, Error> const& unchanged)
    {
        auto const target = link_target(m_file);
        if (!target)
            return std::unexpected(target.error());
        return while_locked(*target, m_lock_wait, [&]() -> std::expected<void, Error> {
            auto text = read_text(*target);
            if (!text)
                return std::unexpected(text.error());
            if (auto allowed = writable(*target); !allowed)
                return allowed;
            auto changed = change(*text);
            if (!changed)
                return std::unexpected(Error { .code = code::invalid_data,
                    .message = fmt::format("Cannot write {}: {}", target->string(), changed.error()) });
            if (!*changed)
                return unchanged;
            return replace_file(*target, **changed, m_fault);
        });
    }

    static std::expected<std::string, Error> read_text(std::filesystem::path const& file)
    {
        auto text = read_file(file);
        if (!text)
            return std::unexpected(text.error());
        if (!*text)
            return std::unexpected(not_found(fmt::format("{} does not exist", file.string())));
        return std::move(**text);
    }

    std::expected<std::shared_ptr<ExportIndex const>, Error> read_values() const
    {
        auto text = read_text(m_file);
        if (!text)
            return std::unexpected(text.error());
        return std::make_shared<ExportIndex const>(std::move(*text), m_key_path);
    }

    Error no_value(std::string_view name) const
    {
        return not_found(fmt::format("No value \"{}\" in {}", name, m_file.string()));
    }

    std::filesystem::path m_file;
    std::string m_key_path;
    FaultHook m_fault;
    std::chrono::milliseconds m_lock_wait = default_lock_wait;
};

// Makes each missing folder of the path.
std::expected<void, Error> make_folders(std::filesystem::path const& folder)
{
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        struct stat info { };
        if (::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(system_error(errno, fmt::format("Cannot create {}", partial.string())));
    }
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(system_error(ENOTDIR, fmt::format("Cannot create {}", folder.string())));
    return {};
}

}

std::optional<std::filesystem::path> config_folder_from(char const* xdg_config_home, char const* home)
{
    if (xdg_config_home && *xdg_config_home && std::filesystem::path(xdg_config_home).is_absolute())
        return std::filesystem::path(xdg_config_home);
    if (home && *home)
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

FileStore::FileStore(
    std::optional<std::filesystem::path> config_folder, FaultHook fault, std::chrono::milliseconds lock_wait)
    : m_config_folder(std::move(config_folder))
    , m_fault(std::move(fault))
    , m_lock_wait(lock_wait)
{
}

FileStore FileStore::for_current_user()
{
    return FileStore(config_folder_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}

std::expected<std::filesystem::path, Error> FileStore::file_of(std::string_view path) const
{
    if (!m_config_folder)
        return std::unexpected(Error { .code = code::path_not_found,
            .message = "No configuration folder: neither XDG_CONFIG_HOME nor HOME is set" });
    auto const refused = [&] {
        return std::unexpected(Error { .code = code::invalid_name,
            .message = fmt::format("Registry key cannot be kept as a file: {}", path) });
    };
    std::vector<std::string_view> parts;
    for (std::string_view rest = path; !rest.empty();) {
        auto const slash = rest.find('\\');
        parts.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view {} : rest.substr(slash + 1);
        if (slash != std::string_view::npos && rest.empty())
            parts.push_back({});
    }
    if (parts.size() < 2 || !same_name(parts.front(), "Software"))
        return refused();
    std::filesystem::path file = *m_config_folder;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto const part = parts[i];
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos
            || part.find('\0') != std::string_view::npos || !valid_name(part))
            return refused();
        file /= i + 1 == parts.size() ? std::string(part) + ".reg" : std::string(part);
    }
    return file;
}

std::expected<std::unique_ptr<Key>, Error> FileStore::open(std::string_view path)
{
    auto file = file_of(path);
    if (!file)
        return std::unexpected(file.error());
    struct stat info { };
    if (::stat(file->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(not_found(fmt::format("{} does not exist", file->string())));
        return std::unexpected(system_error(errno, fmt::format("Cannot read {}", file->string())));
    }
    return std::make_unique<FileKey>(std::move(*file), std::string(path), m_fault, m_lock_wait);
}

std::expected<std::unique_ptr<Key>, Error> FileStore::create(std::string_view path)
{
    auto file = file_of(path);
    if (!file)
        return std::unexpected(file.error());
    if (auto made = make_folders(file->parent_path()); !made)
        return std::unexpected(made.error());
    auto existing = read_file(*file);
    if (!existing)
        return std::unexpected(existing.error());
    if (!*existing) {
        // Made under the lock, so that a program that made it and wrote to it meanwhile keeps its values.
        auto const target = link_target(*file);
        if (!target)
            return std::unexpected(target.error());
        auto made = while_locked(*target, m_lock_wait, [&]() -> std::expected<void, Error> {
            auto again = read_file(*target);
            if (!again)
                return std::unexpected(again.error());
            if (*again)
                return {};
            return replace_file(*target, format_export(path, {}), m_fault);
        });
        if (!made)
            return std::unexpected(made.error());
    }
    return std::make_unique<FileKey>(std::move(*file), std::string(path), m_fault, m_lock_wait);
}

std::unique_ptr<Store> current_user_store()
{
    return std::make_unique<FileStore>(FileStore::for_current_user());
}

}
