// Draws Orvex's badge: a small clock mark and the word "Orvex", on transparency.
#include <cairo.h>
#include <math.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    int const width = 452, height = 112;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);

    // The clock mark: a ring, a minute and an hour hand, a dot.
    double const cx = 56, cy = 56;
    cairo_set_source_rgba(cr, 0.184, 0.749, 0.478, 1.0);
    cairo_set_line_width(cr, 9);
    cairo_arc(cr, cx, cy, 40, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgba(cr, 0.92, 0.96, 0.94, 1.0);
    cairo_set_line_width(cr, 7);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx, cy - 28);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 8);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + 19, cy + 9);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0.184, 0.749, 0.478, 1.0);
    cairo_arc(cr, cx, cy, 6, 0, 2 * M_PI);
    cairo_fill(cr);

    // The word, spaced out, in a light grey with a faint green underline.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 88);
    char const* letters[] = { "O", "r", "v", "e", "x" };
    double x = 128;
    cairo_set_source_rgba(cr, 0.92, 0.96, 0.94, 0.95);
    for (int i = 0; i < 5; ++i) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, letters[i], &extents);
        cairo_move_to(cr, x, 88);
        cairo_text_path(cr, letters[i]);
        cairo_fill(cr);
        x += extents.x_advance + 6;
    }
    cairo_set_source_rgba(cr, 0.184, 0.749, 0.478, 0.85);
    cairo_rectangle(cr, 128, 100, x - 6 - 128, 6);
    cairo_fill(cr);
    fprintf(stderr, "word ends at %.1f\n", x - 6);

    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, argc > 1 ? argv[1] : "badge.png");
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
