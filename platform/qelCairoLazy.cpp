// The drawing libraries (Cairo, fontconfig and the two dozen libraries they bring) are loaded when
// the program first draws, not at every start: most commands never draw, and their start, paid
// once per run and once per scan worker started anew, is mostly the loading of those libraries.
// Each function the program calls is defined here and forwards to the library's own, found on its
// first call. A function not listed here is linked to the library directly, which is correct too,
// only not lazy. (The last two free the libraries' caches at exit under the leak checker.)
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Returns a usable handle or does not return at all, so callers pass the result on without a null
// check. A name without a slash, such as libcairo.so.2, is looked up along the dynamic loader's
// usual search path.
void* openLibrary(const char* soname) {
  // RTLD_NOW resolves the library's undefined symbols here, so an incomplete installation shows up
  // at load and not in the middle of a drawing. RTLD_LOCAL keeps its symbols out of the global
  // scope, which is why each function has to be fetched through the handle.
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "qelvane: cannot load %s, which drawing needs: %s\n", soname, ::dlerror());
    // The forwarders have the signatures of the real functions and so no way of their own to
    // report a failed load; ending the process with status 2 stands in for an error return.
    std::exit(2);
  }
  return h;
}

// Loads on the first call and gives the same handle afterwards. Nothing here closes it, because
// the function pointers kept by the forwarders point into the library until the process ends.
void* cairoLibrary() {
  // A local static is initialised once even when several threads arrive together: the others wait
  // for the load to finish. At namespace scope it would run at program start and undo the lazy
  // loading.
  static void* const h = openLibrary("libcairo.so.2");
  return h;
}

void* fontconfigLibrary() {
  // If Cairo has already brought in a library with this soname, dlopen returns that copy, so both
  // users share one fontconfig state.
  static void* const h = openLibrary("libfontconfig.so.1");
  return h;
}

// Looks a function up by its exact exported name; like openLibrary it ends the process on failure,
// so a forwarder never holds a null pointer.
void* symbol(void* library, const char* name) {
  // The search covers this handle and the libraries it depends on, not the program itself. A
  // lookup in the global scope could find the forwarder of the same name, which would then call
  // itself.
  void* f = ::dlsym(library, name);
  if (f == nullptr) {
    std::fprintf(stderr, "qelvane: the drawing library has no %s: %s\n", name, ::dlerror());
    std::exit(2);
  }
  return f;
}

}  // namespace

// params and args carry their own parentheses, so their commas do not split the macro's arguments
// and they can be pasted behind ret(*) and f: for FcInit, (void) and () give the type
// FcBool(*)(void) and the call f(). The first call runs library(), then symbol(), and later ones
// go straight through f. A variadic function cannot be forwarded this way, as its extra arguments
// have no names to pass on.
#define QEL_LAZY(library, ret, name, params, args)                                \
  extern "C" ret name params {                                                    \
    using Fn = ret(*) params;                                                     \
    static const Fn f = reinterpret_cast<Fn>(symbol(library(), #name));           \
    return f args;                                                                \
  }

// Each signature must agree with the included header, or the compiler rejects the conflicting C
// declaration. The order in args is not checked where types match: x and y swapped in
// cairo_line_to would still compile. Any entry loads its library when called first, including the
// two cleanup calls at the end, so calling those in a run that never drew would load the libraries
// just to clean them up.
QEL_LAZY(fontconfigLibrary, FcBool, FcConfigSubstitute, (FcConfig* config, FcPattern* p, FcMatchKind kind), (config, p, kind))
QEL_LAZY(fontconfigLibrary, void, FcDefaultSubstitute, (FcPattern* pattern), (pattern))
QEL_LAZY(fontconfigLibrary, FcPattern*, FcFontMatch, (FcConfig* config, FcPattern* p, FcResult* result), (config, p, result))
QEL_LAZY(fontconfigLibrary, FcBool, FcInit, (void), ())
QEL_LAZY(fontconfigLibrary, FcBool, FcPatternAddString, (FcPattern* p, const char* object, const FcChar8* s), (p, object, s))
QEL_LAZY(fontconfigLibrary, FcPattern*, FcPatternCreate, (void), ())
QEL_LAZY(fontconfigLibrary, void, FcPatternDestroy, (FcPattern* p), (p))
QEL_LAZY(fontconfigLibrary, FcResult, FcPatternGetString, (const FcPattern* p, const char* object, int n, FcChar8** s), (p, object, n, s))
QEL_LAZY(cairoLibrary, void, cairo_arc, (cairo_t* cr, double xc, double yc, double radius, double angle1, double angle2), (cr, xc, yc, radius, angle1, angle2))
QEL_LAZY(cairoLibrary, void, cairo_clip, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_close_path, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, cairo_t*, cairo_create, (cairo_surface_t* target), (target))
QEL_LAZY(cairoLibrary, void, cairo_destroy, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_fill, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_font_extents, (cairo_t* cr, cairo_font_extents_t* extents), (cr, extents))
QEL_LAZY(cairoLibrary, cairo_surface_t*, cairo_get_target, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height), (format, width, height))
QEL_LAZY(cairoLibrary, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, int, cairo_image_surface_get_stride, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, void, cairo_line_to, (cairo_t* cr, double x, double y), (cr, x, y))
QEL_LAZY(cairoLibrary, void, cairo_move_to, (cairo_t* cr, double x, double y), (cr, x, y))
QEL_LAZY(cairoLibrary, void, cairo_new_path, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_rectangle, (cairo_t* cr, double x, double y, double width, double height), (cr, x, y, width, height))
QEL_LAZY(cairoLibrary, void, cairo_reset_clip, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_restore, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_save, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_scale, (cairo_t* cr, double sx, double sy), (cr, sx, sy))
QEL_LAZY(cairoLibrary, void, cairo_select_font_face, (cairo_t* cr, const char* family, cairo_font_slant_t slant, cairo_font_weight_t weight), (cr, family, slant, weight))
QEL_LAZY(cairoLibrary, void, cairo_set_antialias, (cairo_t* cr, cairo_antialias_t antialias), (cr, antialias))
QEL_LAZY(cairoLibrary, void, cairo_set_dash, (cairo_t* cr, const double* dashes, int num_dashes, double offset), (cr, dashes, num_dashes, offset))
QEL_LAZY(cairoLibrary, void, cairo_set_fill_rule, (cairo_t* cr, cairo_fill_rule_t fill_rule), (cr, fill_rule))
QEL_LAZY(cairoLibrary, void, cairo_set_font_size, (cairo_t* cr, double size), (cr, size))
QEL_LAZY(cairoLibrary, void, cairo_set_line_cap, (cairo_t* cr, cairo_line_cap_t line_cap), (cr, line_cap))
QEL_LAZY(cairoLibrary, void, cairo_set_line_join, (cairo_t* cr, cairo_line_join_t line_join), (cr, line_join))
QEL_LAZY(cairoLibrary, void, cairo_set_line_width, (cairo_t* cr, double width), (cr, width))
QEL_LAZY(cairoLibrary, void, cairo_set_source_rgba, (cairo_t* cr, double red, double green, double blue, double alpha), (cr, red, green, blue, alpha))
QEL_LAZY(cairoLibrary, void, cairo_show_text, (cairo_t* cr, const char* utf8), (cr, utf8))
QEL_LAZY(cairoLibrary, cairo_status_t, cairo_status, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, const char*, cairo_status_to_string, (cairo_status_t status), (status))
QEL_LAZY(cairoLibrary, void, cairo_stroke, (cairo_t* cr), (cr))
QEL_LAZY(cairoLibrary, void, cairo_surface_destroy, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, void, cairo_surface_finish, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, void, cairo_surface_flush, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, cairo_status_t, cairo_surface_status, (cairo_surface_t* surface), (surface))
QEL_LAZY(cairoLibrary, cairo_status_t, cairo_surface_write_to_png, (cairo_surface_t* surface, const char* filename), (surface, filename))
QEL_LAZY(cairoLibrary, cairo_surface_t*, cairo_svg_surface_create, (const char* filename, double width_in_points, double height_in_points), (filename, width_in_points, height_in_points))
QEL_LAZY(cairoLibrary, cairo_status_t, cairo_surface_write_to_png_stream, (cairo_surface_t* surface, cairo_write_func_t write_func, void* closure), (surface, write_func, closure))
QEL_LAZY(cairoLibrary, cairo_surface_t*, cairo_svg_surface_create_for_stream, (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points), (write_func, closure, width_in_points, height_in_points))
QEL_LAZY(cairoLibrary, void, cairo_svg_surface_set_document_unit, (cairo_surface_t* surface, cairo_svg_unit_t unit), (surface, unit))
QEL_LAZY(cairoLibrary, void, cairo_text_extents, (cairo_t* cr, const char* utf8, cairo_text_extents_t* extents), (cr, utf8, extents))
QEL_LAZY(cairoLibrary, void, cairo_translate, (cairo_t* cr, double tx, double ty), (cr, tx, ty))
QEL_LAZY(fontconfigLibrary, void, FcFini, (void), ())
QEL_LAZY(cairoLibrary, void, cairo_debug_reset_static_data, (void), ())
