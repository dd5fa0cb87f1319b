/* The reference for the start-up and memory benchmarks: the least a GTK + WebKitGTK program
 * does to show a page from a custom URI scheme in a 500x400 window titled "Corvane".
 *   corvane_minimal_webview <page.html>
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gchar* page;
static gsize page_size;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)page_size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)page_size, "text/html; charset=utf-8");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  if (argc != 2 || !g_file_get_contents(argv[1], &page, &page_size, NULL)) {
    g_printerr("usage: corvane_minimal_webview <page.html>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "corvane", serve, NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Corvane");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_widget_set_size_request(view, 500, 400);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvane://localhost/splash.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
