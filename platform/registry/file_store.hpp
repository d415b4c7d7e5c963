#pragma once
// The Linux back end of the store: the key Software\A\B of the current user is the file
// A/B.reg in the user's configuration folder, in the registry's text export format, so a
// user can read and edit it. Every set or removal writes a temporary file in the same
// folder, syncs it and renames it over the old one: a write cut short at any point leaves
// the old file or the new one, never a broken file. The new file changes only the lines of
// that value, and keeps the old one's permissions (and owner where the system lets us); a
// key's file that is a symbolic link is replaced at its target. A file that may not be
// written, or that cannot take the edit as it stands, is refused and left as it was. Each
// set or removal holds an advisory lock (flock on a hidden file beside the key's file) from
// its read to its rename, so programs writing at once do not undo each other's values: the
// last writer of each value wins. Under the lock it first removes the temporary files that
// replaces cut short left beside the key's file: those alone, known by a marker in their
// names, so a person's own files beside it (".Orvex.reg.backup") stay.
//
// A key's file, and its lock file, must be regular files: anything else (a FIFO, a device)
// is refused with its kind named, and never opened in a way that could wait. A file larger
// than `largest_file` is refused when read, and no edit makes one: it could not be read back.
// The lock is waited for a bounded time; a save that cannot have it by then is refused.
#include "platform/registry/registry.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform::registry {

// The steps of replacing a key's file, in order.
enum class ReplaceStep { CreateTemporary, Write, Sync, Rename, SyncFolder };

// Called before each step; a non-zero errno makes that step fail with it. For tests.
using FaultHook = std::function<int(ReplaceStep)>;

// Larger files are not ours: refused rather than read into memory, and never written.
inline constexpr std::size_t largest_file = 16 * 1024 * 1024;

// How long a set or removal waits for another program's lock before it is refused.
inline constexpr std::chrono::milliseconds default_lock_wait { 2000 };

// The refusal of a set or removal whose lock another program held for all of its wait.
inline constexpr std::string_view lock_held_message =
    "The settings are being saved by another program; try again";

class FileStore final : public Store {
public:
    // Keys under `config_folder`; with none, every key is missing and none can be made.
    explicit FileStore(std::optional<std::filesystem::path> config_folder, FaultHook fault = {},
        std::chrono::milliseconds lock_wait = default_lock_wait);
    // ${XDG_CONFIG_HOME:-$HOME/.config}, a relative XDG_CONFIG_HOME being ignored.
    static FileStore for_current_user();

    std::expected<std::unique_ptr<Key>, Error> open(std::string_view path) override;
    std::expected<std::unique_ptr<Key>, Error> create(std::string_view path) override;

    // The file that holds the key.
    std::expected<std::filesystem::path, Error> file_of(std::string_view path) const;

private:
    std::optional<std::filesystem::path> m_config_folder;
    FaultHook m_fault;
    std::chrono::milliseconds m_lock_wait = default_lock_wait;
};

// The user's configuration folder from these two variables' values (null when unset).
std::optional<std::filesystem::path> config_folder_from(char const* xdg_config_home, char const* home);

}
