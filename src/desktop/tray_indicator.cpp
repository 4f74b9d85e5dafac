/*
 * Puts tray icons on the desktop through AppIndicator and turns Menu values into GTK menus.
 * create_icon() saves the image as a PNG, points an indicator at it by name and directory, and
 * stores the resulting icon under its id. set_menu() hangs each item's id on its widget; a click
 * comes back through activated(), which reads that id and passes it to the current handler. Each
 * icon owns one reference to its indicator and one to its present menu.
 */
#include "desktop/tray_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/fs_util.hpp"

namespace corvanta::desktop {
namespace {

// set_menu() stores the item's id under this key and activated() reads it back, so both must use
// the same one.
constexpr const char* kItemIdKey = "corvanta-menu-item-id";

// The menu items' signals carry a plain pointer to this object, so it has to outlive any click on
// its menu.
class IndicatorIcon final : public TrayIcon {
 public:
  // Takes over the caller's reference to the indicator, which the destructor gives back.
  explicit IndicatorIcon(AppIndicator* indicator) : indicator_(indicator) {}
  ~IndicatorIcon() override {
    if (menu_) g_object_unref(menu_);
    g_object_unref(indicator_);
  }

  // The handler is looked up at the time of a click, so a new one also serves a menu that is
  // already attached.
  void on_menu_event(MenuHandler handler) override { handler_ = std::move(handler); }

  Status set_menu(const Menu& menu) override {
    GtkWidget* gtk_menu = gtk_menu_new();
    if (gtk_menu == nullptr) return fail("could not create the menu");
    for (const auto& item : menu) {
      GtkWidget* widget = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (widget == nullptr) return fail("could not create the menu item " + item.id);
      if (!item.is_separator()) {
        gtk_widget_set_sensitive(widget, item.enabled);
        // The widget gets its own copy of the id, freed with g_free along with it, because the
        // caller's Menu may be gone by the time of a click.
        g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
        // The unary plus turns the lambda into a plain function pointer, which the C callback
        // needs; `this` travels as the user data.
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                           static_cast<IndicatorIcon*>(self)->activated(w);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    gtk_widget_show_all(gtk_menu);
    // A new GTK menu starts with a floating reference. Sinking it makes the reference this
    // object's own, to be released when the menu is replaced or the icon destroyed.
    g_object_ref_sink(gtk_menu);
    app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
    // The old menu is released only after the indicator has been given the new one.
    if (menu_) g_object_unref(menu_);
    menu_ = gtk_menu;
    return {};
  }

 private:
  void activated(GtkMenuItem* widget) {
    // The bus delivers clicks on disabled items too; a disabled item cannot be chosen.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(widget))) return;
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
    // A copy: the handler may replace the menu (and with it this item) while it runs.
    auto handler = handler_;
    // The id is copied as well, since its bytes belong to the widget.
    if (id != nullptr && handler) handler(std::string(id));
  }

  AppIndicator* indicator_;
  GtkWidget* menu_ = nullptr;
  MenuHandler handler_;
};

// The image as a PNG file in `dir`; answers the icon's name (the file name without ".png").
Result<std::string> write_icon(const TrayImage& image, const std::filesystem::path& dir, const std::string& name) {
  // The pixbuf reads raw memory by these sizes, so the buffer must match exactly: 32 x 32 pixels
  // need 4096 bytes. Widening before the multiplication keeps the product from overflowing int.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return fail("the tray image has no pixels");
  if (auto made = fs_util::create_dirs(dir); !made) return failf("could not create {}: {}", dir.string(), made.error().message());
  // The pixbuf borrows the pixels without copying them, so they must stay valid until it is
  // released below. The row length is width * 4, as the rows have no padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                               image.width * 4, nullptr, nullptr);
  auto file = dir / (name + ".png");
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied before g_clear_error() frees it.
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return failf("could not write {}: {}", file.string(), text);
  }
  return name;
}

}  // namespace

IndicatorTray::IndicatorTray() = default;
IndicatorTray::~IndicatorTray() = default;

Result<std::shared_ptr<TrayIcon>> IndicatorTray::create_icon(const std::string& id, const std::string& indicator_id,
                                                            const TrayImage& image, const std::filesystem::path& image_dir,
                                                            const std::string& title) {
  auto icon_name = write_icon(image, image_dir, indicator_id + "-tray");
  // Without its image the icon still carries the menu, under a themed fallback.
  std::string name = icon_name ? *icon_name : std::string("application-x-executable");
  AppIndicator* indicator = app_indicator_new_with_path(indicator_id.c_str(), name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, image_dir.c_str());
  if (indicator == nullptr) return fail("could not create the tray icon");
  app_indicator_set_title(indicator, title.c_str());
  // A new indicator starts out passive, which tray hosts hide, so it has to be made active to
  // appear.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  std::shared_ptr<TrayIcon> icon = std::make_shared<IndicatorIcon>(indicator);
  // Using an id again replaces the entry; the earlier icon lives on only while someone else holds
  // it.
  icons_[id] = icon;
  return icon;
}

std::shared_ptr<TrayIcon> IndicatorTray::icon(std::string_view id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace corvanta::desktop
