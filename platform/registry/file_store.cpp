#include "platform/registry/file_store.hpp"

#include "platform/registry/export_format.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::registry {

namespace {

// Larger files are not ours: refused rather than read into memory.
constexpr std::size_t largest_file = 16 * 1024 * 1024;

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

Error not_found(std::string message) { return Error { .code = code::file_not_found, .message = std::move(message) }; }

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

// The file's bytes, or none when it does not exist.
std::expected<std::optional<std::string>, Error> read_file(std::filesystem::path const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string> {};
        return std::unexpected(system_error(errno, fmt::format("Cannot read {}", path.string())));
    }
    std::string text;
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
        if (text.size() > largest_file)
            return std::unexpected(Error { .code = code::invalid_data,
                .message = fmt::format("Cannot read {}: larger than {} bytes", path.string(), largest_file) });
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

// Replaces the file by one holding `text`: a temporary file beside it, written, synced,
// renamed over it. On failure the temporary file is removed and the old file stays.
std::expected<void, Error> replace_file(std::filesystem::path const& path, std::string_view text, FaultHook const& fault)
{
    auto const folder = path.parent_path();
    auto const step = [&](ReplaceStep s) { return fault ? fault(s) : 0; };
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    int error = step(ReplaceStep::CreateTemporary);
    FileDescriptor fd(error ? -1 : ::mkostemp(temporary.data(), O_CLOEXEC));
    if (error == 0 && fd.get() < 0)
        error = errno;
    if (error != 0)
        return std::unexpected(system_error(error, fmt::format("Cannot create a file in {}", folder.string())));

    auto const fail = [&](int error, std::string_view what) -> std::expected<void, Error> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error, fmt::format("Cannot {} {}", what, path.string())));
    };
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

bool valid_name(std::string_view name)
{
    return std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

class FileKey final : public Key {
public:
    FileKey(std::filesystem::path file, std::string key_path, FaultHook const& fault)
        : m_file(std::move(file))
        , m_key_path(std::move(key_path))
        , m_fault(fault)
    {
    }

    std::expected<Value, Error> query(std::string_view name) const override
    {
        auto stored = read_named(name);
        if (!stored)
            return std::unexpected(stored.error());
        return std::move(stored->values[stored->at].value);
    }

    std::expected<void, Error> set(std::string_view name, Value const& value) override
    {
        if (!valid_name(name))
            return std::unexpected(Error { .code = code::invalid_name,
                .message = fmt::format("Value name holds a control character: {:?}", name) });
        auto values = read_values();
        if (!values)
            return std::unexpected(values.error());
        if (auto const found = find(*values, name); found != values->end())
            found->value = value;
        else
            values->push_back(NamedValue { std::string(name), value });
        return replace_file(m_file, format_export(m_key_path, *values), m_fault);
    }

    std::expected<void, Error> remove(std::string_view name) override
    {
        auto stored = read_named(name);
        if (!stored)
            return std::unexpected(stored.error());
        stored->values.erase(stored->values.begin() + static_cast<std::ptrdiff_t>(stored->at));
        return replace_file(m_file, format_export(m_key_path, stored->values), m_fault);
    }

private:
    std::expected<std::vector<NamedValue>, Error> read_values() const
    {
        auto text = read_file(m_file);
        if (!text)
            return std::unexpected(text.error());
        if (!*text)
            return std::unexpected(not_found(fmt::format("{} does not exist", m_file.string())));
        return parse_export(**text, m_key_path);
    }

    // The stored values and where the named one stands among them; an error when it is not there.
    struct Named {
        std::vector<NamedValue> values;
        std::size_t at = 0;
    };
    std::expected<Named, Error> read_named(std::string_view name) const
    {
        auto values = read_values();
        if (!values)
            return std::unexpected(values.error());
        auto const found = find(*values, name);
        if (found == values->end())
            return std::unexpected(not_found(fmt::format("No value \"{}\" in {}", name, m_file.string())));
        auto const at = static_cast<std::size_t>(found - values->begin());
        return Named { std::move(*values), at };
    }

    static std::vector<NamedValue>::iterator find(std::vector<NamedValue>& values, std::string_view name)
    {
        return std::ranges::find_if(values, [&](NamedValue const& v) { return same_name(v.name, name); });
    }
    static std::vector<NamedValue>::const_iterator find(std::vector<NamedValue> const& values, std::string_view name)
    {
        return std::ranges::find_if(values, [&](NamedValue const& v) { return same_name(v.name, name); });
    }

    std::filesystem::path m_file;
    std::string m_key_path;
    FaultHook m_fault;
};

// Makes each missing folder of the path.
std::expected<void, Error> make_folders(std::filesystem::path const& folder)
{
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(system_error(errno, fmt::format("Cannot create {}", partial.string())));
    }
    struct stat info {};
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

FileStore::FileStore(std::optional<std::filesystem::path> config_folder, FaultHook fault)
    : m_config_folder(std::move(config_folder))
    , m_fault(std::move(fault))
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
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(not_found(fmt::format("{} does not exist", file->string())));
        return std::unexpected(system_error(errno, fmt::format("Cannot read {}", file->string())));
    }
    return std::make_unique<FileKey>(std::move(*file), std::string(path), m_fault);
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
        if (auto made = replace_file(*file, format_export(path, {}), m_fault); !made)
            return std::unexpected(made.error());
    }
    return std::make_unique<FileKey>(std::move(*file), std::string(path), m_fault);
}

std::unique_ptr<Store> current_user_store() { return std::make_unique<FileStore>(FileStore::for_current_user()); }

}
