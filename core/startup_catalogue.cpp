// The catalogues start-up builds: tracks, demos and video modes.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk.h"
#include "race/demo.h"

// Builds three lists at start-up and keeps them in one static record: the track directories found
// among the data file names with their display names, the demo files under demos/ split into menu
// pages, and the video modes offered to the configuration. Each scan frees the previous arrays and
// replaces them. Pointers from track_catalogue or demo_catalogue therefore stay valid only until
// the next scan or until startup_catalogue_reset. Every string array is heap-allocated with one
// extra null slot at its end. Video mode labels are copied into the configuration module's own
// storage through config_set_video_modes.
constexpr const char *LOG_TAG = "catalogue";  // the log lines of this module

// ---- module state: rebuilt by each scan, for the life of the process ----
static struct {
  TrackCatalogue tracks;
  DemoCatalogue demos;
  VideoMode modes[MAX_VIDEO_MODES];
  // Number of filled entries in modes; after list_video_modes the first two are the fixed
  // fullscreen and windowed entries.
  int mode_count;
} g_catalogue = {{nullptr, nullptr, 0, -1}, {}, {}, 0};

static char *copy_text(const std::string &s) {
  char *p = strdup(s.c_str());
  // A failed copy goes to fatal_out_of_memory instead of returning null to the caller.
  if (!p) fatal_out_of_memory();
  return p;
}

static void free_list(char **list, int count) {
  for (int i = 0; i < count; i++) free(list[i]);
  // The empty initial catalogue has a null list and count 0, so the first scan only calls free on
  // a null pointer, which does nothing.
  free(list);
}

static char **alloc_list(size_t count) {
  // The extra zeroed slot ends the array with a null; with count 0 the request is still non-empty,
  // so a null return means the allocation really failed.
  char **list = (char **)calloc(count + 1, sizeof(char *));
  if (!list) fatal_out_of_memory();
  return list;
}

static int ends_with(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && !strcmp(text + n - m, suffix);
}

// Case-insensitive comparison that treats the end of a string as character 0; "ab" against "abc"
// meets 0 against 'c' at i = 2 and returns a negative value.
static int compare_lower(const std::string &a, const std::string &b) {
  for (size_t i = 0;; i++) {
    int ca = i < a.size() ? tolower((unsigned char)a[i]) : 0;
    int cb = i < b.size() ? tolower((unsigned char)b[i]) : 0;
    if (ca != cb || !ca) return ca - cb;
  }
}

// ---- tracks ----

// The first line of "@<dir>/desc": bytes up to CR, LF, NUL or the end; false when missing.
static bool read_desc(const std::string &dir, std::string *out) {
  DataFile *f = datafile_open(("@" + dir + "/desc").c_str(), "rb");
  if (!f) return false;
  out->clear();
  for (int c; (c = datafile_getc(f)) > 0 && c != '\r' && c != '\n';) *out += (char)c;
  datafile_close(f);
  return true;
}

int scan_tracks() {
  static const char *const terrain_names[] = {"/terrain.hf", "/terrain.hf.gz",
                                              "/terrain.hf.scram", "/terrain.hf.gz.scram"};
  struct Track {
    std::string dir, name;
  };
  std::vector<Track> found;
  for (const char *const *n = data_names(); *n; n++) {
    for (const char *suffix : terrain_names) {
      if (!ends_with(*n, suffix)) continue;
      // The directory is the name up to its last slash: "tracks/mx1/terrain.hf.gz" gives
      // "tracks/mx1". The matched suffix begins with '/', so strrchr always finds a slash here.
      std::string dir(*n, strrchr(*n, '/') - *n);
      // One entry per directory, whichever forms its terrain is stored in.
      bool listed = false;
      // Directories are compared case-insensitively, so "Mx1" and "mx1" become one entry, and the
      // first one seen is kept.
      for (const Track &t : found) listed |= compare_lower(t.dir, dir) == 0;
      if (!listed) found.push_back({dir, ""});
      break;
    }
  }
  for (Track &t : found)
    if (!read_desc(t.dir, &t.name)) t.name = t.dir;
  // stable_sort keeps the discovery order of tracks whose names compare equal.
  std::stable_sort(found.begin(), found.end(), [](const Track &a, const Track &b) {
    return compare_lower(a.name, b.name) < 0;
  });

  TrackCatalogue *c = &g_catalogue.tracks;
  free_list(c->dirs, c->count);
  free_list(c->names, c->count);
  c->dirs = alloc_list(found.size());
  c->names = alloc_list(found.size());
  c->count = (int)found.size();
  // The indices change with each rebuild, so any earlier selection is dropped.
  c->selected = -1;
  for (int i = 0; i < c->count; i++) {
    c->dirs[i] = copy_text(found[i].dir);
    c->names[i] = copy_text(found[i].name);
    if (run_options()->debug_level >= 1) velk_log_tagged(LOG_TAG, "%s -> %s\n", c->dirs[i], c->names[i]);
  }
  return c->count;
}

const TrackCatalogue *track_catalogue() { return &g_catalogue.tracks; }

// ---- demos ----

int scan_demos() {
  std::vector<std::string> listed;
  for (const char *const *n = data_names(); *n; n++)
    if (strncmp(*n, "demos/", 6) == 0 && ends_with(*n, ".dvdemo")) listed.push_back(*n);
  // The demo being recorded is put in place only when the recording stops; it is listed
  // already (picking it stops the recording first).
  const char *recording = demo_recording_file();
  if (recording && recording[0] == '@' && strncmp(recording + 1, "demos/", 6) == 0 &&
      ends_with(recording, ".dvdemo")) {
    auto less = [](const std::string &a, const std::string &b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    };
    std::string file = recording + 1;
    // lower_bound relies on listed being in strcasecmp order; the insertion keeps that order.
    auto at = std::lower_bound(listed.begin(), listed.end(), file, less);
    if (at == listed.end() || strcasecmp(at->c_str(), file.c_str()) != 0) listed.insert(at, file);
  }
  std::vector<std::string> files, names;
  for (const std::string &file : listed) {
    size_t slash = file.rfind('/'), dot = file.rfind('.');
    // The display name is the base name without its extension: "demos/race.dvdemo" gives "race".
    // "demos/.dvdemo" gives an empty name, so it falls back to the full path.
    std::string name = dot > slash ? file.substr(slash + 1, dot - slash - 1) : "";
    if (name.empty()) name = file;
    if (run_options()->debug_level >= 1) velk_log_tagged(LOG_TAG, "%s -> %s\n", file.c_str(), name.c_str());
    files.push_back(file);
    names.push_back(name);
  }
  DemoCatalogue *d = &g_catalogue.demos;
  free_list(d->files, d->count);
  free_list(d->names, d->count);
  d->files = alloc_list(files.size());
  d->names = alloc_list(files.size());
  d->count = (int)files.size();
  for (int i = 0; i < d->count; i++) {
    d->files[i] = copy_text(files[i]);
    d->names[i] = copy_text(names[i]);
  }
  // The count is rounded up to whole pages, with at least one page even when there are no demos;
  // with DEMO_PAGE_SIZE 8, 17 demos give 3 pages.
  d->page_count = std::max(1, (d->count + DEMO_PAGE_SIZE - 1) / DEMO_PAGE_SIZE);
  // The old page pointers referred to names that have just been freed, so the first page is
  // rebuilt from the new ones.
  demo_catalogue_show_page(0);
  return d->count;
}

const DemoCatalogue *demo_catalogue() { return &g_catalogue.demos; }

void demo_catalogue_show_page(int index) {
  DemoCatalogue *d = &g_catalogue.demos;
  // The index is clamped to 0..page_count-1. Before any scan page_count is 0, so min gives -1 and
  // max turns that into 0.
  d->page_index = std::max(0, std::min(index, d->page_count - 1));
  for (int i = 0; i < DEMO_PAGE_SIZE; i++) {
    int k = d->page_index * DEMO_PAGE_SIZE + i;
    // Slots after the last demo are set to null.
    d->page[i] = k < d->count ? d->names[k] : nullptr;
  }
}

// ---- video modes ----

int list_video_modes() {
  VideoMode *m = g_catalogue.modes;
  snprintf(m[0].label, sizeof m[0].label, "Default Fullscreen");
  m[0].width = m[0].height = 0;
  snprintf(m[1].label, sizeof m[1].label, "Windowed");
  m[1].width = m[1].height = 0;
  int count = 2;
  VelkDisplayMode modes[MAX_VIDEO_MODES];
  // The platform is asked for at most MAX_VIDEO_MODES - 2 modes, so they fit after the two fixed
  // entries.
  int n = velk_display_modes(modes, MAX_VIDEO_MODES - 2);
  for (int i = 0; i < n && count < MAX_VIDEO_MODES; i++) {
    // Only modes with the same depth as the first reported mode are kept. When n is 0 the loop
    // does not run, so modes[0] is never read.
    if (modes[i].depth != modes[0].depth) continue;
    snprintf(m[count].label, sizeof m[count].label, "%dx%d", modes[i].width, modes[i].height);
    m[count].width = modes[i].width;
    m[count].height = modes[i].height;
    count++;
  }
  g_catalogue.mode_count = count;
  const char *labels[MAX_VIDEO_MODES];
  for (int i = 0; i < count; i++) labels[i] = m[i].label;
  // labels lives on the stack; config_set_video_modes copies each label into its own array.
  config_set_video_modes(labels, count);
  return count;
}

const VideoMode *video_modes(int *count) {
  // count may be null when the caller needs only the array.
  if (count) *count = g_catalogue.mode_count;
  return g_catalogue.modes;
}

void startup_catalogue_reset() {
  free_list(g_catalogue.tracks.dirs, g_catalogue.tracks.count);
  free_list(g_catalogue.tracks.names, g_catalogue.tracks.count);
  free_list(g_catalogue.demos.files, g_catalogue.demos.count);
  free_list(g_catalogue.demos.names, g_catalogue.demos.count);
  g_catalogue.tracks = TrackCatalogue{nullptr, nullptr, 0, -1};
  g_catalogue.demos = DemoCatalogue{};
  // The modes array is left as it is; a zero count makes its entries unlisted.
  g_catalogue.mode_count = 0;
}
