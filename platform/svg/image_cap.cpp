#include "platform/svg/image_cap.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform::svg {

namespace {

constexpr std::string_view too_large = "{} holds an image of {}×{} pixels, past what a face may decode";

// The innermost open scope of this thread. The loaders' announcement is a process-wide signal,
// so the document it belongs to can only be found from the thread that decodes.
thread_local DecodeScope* innermost_scope = nullptr;

// What a loader's announcements have counted so far, kept on the loader.
constexpr char const* counted_key = "orvex-counted-pixels";

bool is_face_format(std::string_view name)
{
    return std::ranges::find(face_image_formats, name) != std::end(face_image_formats);
}

void switch_off_other_formats()
{
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* entry = formats; entry != nullptr; entry = entry->next) {
        auto* format = static_cast<GdkPixbufFormat*>(entry->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        if (name == nullptr || !is_face_format(name))
            gdk_pixbuf_format_set_disabled(format, TRUE);
        g_free(name);
    }
    g_slist_free(formats);
}

}

// The loaders' "size-prepared" signal, seen for every loader of the process.
struct DecodeHook {
    static gboolean on_size_prepared(
        GSignalInvocationHint*, guint count, GValue const* values, gpointer /* data */)
    {
        DecodeScope* const scope = innermost_scope;
        // Images decoded outside any document of ours (a dialog's icons) are not ours to count.
        if (scope == nullptr || count < 3)
            return TRUE;
        auto* loader = GDK_PIXBUF_LOADER(g_value_get_object(&values[0]));
        int const width = g_value_get_int(&values[1]);
        int const height = g_value_get_int(&values[2]);
        // A loader may announce more than once (the SVG loader does again once its surface
        // exists): what one image takes is counted once, at the largest size it announced.
        auto* const object = G_OBJECT(loader);
        auto const counted = GPOINTER_TO_SIZE(g_object_get_data(object, counted_key));
        // A size of nothing makes the loader stop before it allocates a pixel.
        if (!scope->m_budget.admit(width, height, scope->m_holder, counted))
            gdk_pixbuf_loader_set_size(loader, 0, 0);
        else
            g_object_set_data(object, counted_key,
                GSIZE_TO_POINTER(std::max<std::size_t>(
                    counted, std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)))));
        return TRUE; // the hook stays for the next loader
    }

    static bool install()
    {
        // The class is kept for the process's life, so its signal is always there to hook.
        g_type_class_ref(GDK_TYPE_PIXBUF_LOADER);
        guint const signal = g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER);
        if (signal == 0 || g_signal_add_emission_hook(signal, 0, on_size_prepared, nullptr, nullptr) == 0) {
            // Without the hook no image could be held to its limits.
            std::fputs("The image loaders' size signal cannot be watched\n", stderr);
            std::abort();
        }
        switch_off_other_formats();
        return true;
    }
};

void ImageBudget::limit_total(std::uint64_t max_total_pixels)
{
    m_limits.max_total_pixels = std::min(m_limits.max_total_pixels, max_total_pixels);
}

bool ImageBudget::admit(
    std::int64_t width, std::int64_t height, std::string_view holder, std::uint64_t counted)
{
    if (m_refusal)
        return false;
    auto const side = [](std::int64_t length) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
    };
    std::uint64_t const pixels = side(width) * side(height);
    std::uint64_t const added = pixels - std::min(pixels, counted);
    if (pixels > m_limits.max_pixels
        || added > m_limits.max_total_pixels - std::min(m_decoded, m_limits.max_total_pixels)) {
        m_refusal = image_past_limit(holder, side(width), side(height));
        if (m_on_refusal)
            m_on_refusal(*m_refusal);
        return false;
    }
    m_decoded += added;
    return true;
}

DecodeScope::DecodeScope(ImageBudget& budget, std::string_view holder)
    : m_budget(budget)
    , m_holder(holder)
    , m_outer(innermost_scope)
{
    [[maybe_unused]] static bool const installed = DecodeHook::install();
    innermost_scope = this;
}

DecodeScope::~DecodeScope() { innermost_scope = m_outer; }

std::string image_past_limit(std::string_view holder, std::uint64_t width, std::uint64_t height)
{
    std::string const what = holder.empty() ? std::string("The face") : fmt::format("Element '{}'", holder);
    return fmt::format(fmt::runtime(too_large), what, width, height);
}

}
