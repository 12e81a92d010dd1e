// Input devices of the window on SDL: game devices from SDL's joystick API (the roll
// call), the optional relative mouse device and the cursor; control names and event
// codes; axis handles; the axis capture of the key-binding screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/input/input_keys.h"
#include "platform/velk.h"
#include "platform/window/window_local.h"

constexpr const char *LOG_TAG = "input";  // the log lines of this module

// The most axes a joystick keeps; add_joystick logs any beyond this and drops them.
constexpr int MAX_DEVICE_AXES = 100;
constexpr int MAX_DEVICE_BUTTONS = 500;
// The name buffer holds 63 characters plus the terminator, which matches the %63 widths in the
// sscanf patterns of velk_key_code and velk_axis_open.
constexpr int DEVICE_NAME_CHARS = 63;
constexpr int CENTRED_LIMIT = 16384;  // |value| above this is not a capture candidate

// Chooses how velk_axis_value reads an axis: a joystick is asked afresh through SDL, a mouse
// returns the movement summed since the last read, and the cursor returns the pointer's position
// in the window.
enum DeviceKind { DEVICE_JOYSTICK, DEVICE_MOUSE, DEVICE_CURSOR };

struct InputDevice {
  InputDevice *next;  // the window's list, newest first
  VelkWindow *window;
  char name[DEVICE_NAME_CHARS + 1];  // unique within the window
  // A multiple of 65536 from device_code_base. Button b has the key code code_base + b, and
  // velk_key_name finds the device again from the code's upper 16 bits.
  int code_base;
  int open_count;     // open axis handles
  int event_polling;  // 1 once a button is bound: its changes become events
  int button_count, axis_count;
  int kind;           // DeviceKind
  bool relative;      // axes report movement (the mouse)
  SDL_Joystick *joystick;
  SDL_JoystickID instance;
  // Holds axis_count + 1 zeroed entries. Joystick values are clamped to ±32767, while mouse
  // entries are running sums that a read clears.
  int32_t *axis_values;
  uint8_t *button_states;  // non-zero = down
  int timestamp_adjustment;  // ms taken off the device's event times
  AxisHandle *handles;       // open handles, so closing the device can let go of them
  bool pointer_seen;         // cursor: a motion event over the window since it last left
};

// Linked into its device's handles list. When destroy_device runs, it sets device to null, so the
// handle still exists but reads 0, and closing it only frees it.
struct AxisHandle {
  InputDevice *device;  // null once the device has closed
  int axis;
  AxisHandle *next;
};

// ---- per process: system key names (fetched once) and the SDL tick offset ----
static struct {
  // Set before the loop runs, so the table is built once per process, from the first layout seen
  // after video starts.
  bool names_built;
  // Eight bytes per name, so snprintf cuts longer key names to seven characters.
  char names[SYSTEM_KEY_NAMES][8];
  const char *name_list[SYSTEM_KEY_NAMES];
} s_keys;

// The keyboard layout's own name of a key, where the layout decides it: the character
// keys (on a German keyboard the key beside T is "Z"). Keys without a character keep
// the built-in names, so saved bindings read the same on every system.
static const char *const *system_key_names(VelkWindow *) {
  // The layout is known once SDL's video runs (a window, or the display-mode list).
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  if (!s_keys.names_built) {
    s_keys.names_built = true;
    for (int scan = 0; scan < SYSTEM_KEY_NAMES; scan++) {
      s_keys.names[scan][0] = 0;
      s_keys.name_list[scan] = s_keys.names[scan];
      int sdl = sdl_scancode_from_scan(scan);
      if (!sdl) continue;
      SDL_Keycode key = SDL_GetKeyFromScancode((SDL_Scancode)sdl);
      // Only keycodes 33 to 126 (printable ASCII without the space) get a layout name; other scan
      // codes keep an empty entry.
      if (key < 33 || key > 126) continue;
      snprintf(s_keys.names[scan], sizeof s_keys.names[scan], "%s", SDL_GetKeyName(key));
    }
  }
  return s_keys.name_list;
}

// Combines the split clock into milliseconds; for example s = 5 and u = 250900 give 5250.
static int64_t clock_ms() {
  int32_t s, u;
  velk_clock(&s, &u);
  return (int64_t)s * 1000 + u / 1000;
}

// ---- devices ----
static InputDevice *find_device(VelkWindow *window, const char *name) {
  // Exact, case-sensitive match; because link_device adds at the front, the newest device is
  // checked first.
  for (InputDevice *d = window->devices; d; d = d->next)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

// Hashes the name into a 16-bit slot. Bytes at even indexes are summed into a 16-bit total and
// bytes at odd indexes into an 8-bit total. For "ab", even = 97 and odd = 98, so slot = (97 + 98 *
// 256) % 32768 = 25185 and the base is 25185 * 65536.
int device_code_base(VelkWindow *window, const char *name) {
  uint16_t even = 0;
  uint8_t odd = 0;
  for (int i = 0; name[i]; i++) {
    if (i % 2 == 0) even = (uint16_t)(even + (unsigned char)name[i]);
    else odd = (uint8_t)(odd + (unsigned char)name[i]);
  }
  // The largest slot, 32767, times 65536 is still below 2^31, so the base fits in an int.
  int slot = (even + odd * 256) % 32768;  // the base in units of 0x10000
  for (int tries = 0; tries < 65535; tries++) {
    // Slot 0 is never handed out, because velk_key_name takes a code_base of 0 to mean the device
    // has no base.
    bool used = slot == 0;
    for (InputDevice *d = window ? window->devices : nullptr; d && !used; d = d->next)
      used = d->code_base == slot * 65536;
    if (!used) return slot * 65536;
    // Linear probing that wraps from 32767 back to 0. The device being made is not linked yet, so
    // its own base never collides with itself.
    slot = (slot + 1) & 0x7FFF;
  }
  return 0;
}

// The instance name without blanks and dots, made unique with "#2", "#3", ...
void unique_device_name(VelkWindow *window, const char *instance, char *out) {
  // Holds 52 bytes, so at most 51 characters are kept. That leaves room in the 63-character name
  // for "#" and up to 11 digits.
  char reduced[DEVICE_NAME_CHARS - 11];  // room for "#" and any number
  int n = 0;
  for (const char *p = instance; *p && n < (int)sizeof reduced - 1; p++)
    if (*p != ' ' && *p != '.') reduced[n++] = *p;
  reduced[n] = 0;
  snprintf(out, DEVICE_NAME_CHARS + 1, "%s", reduced);
  // For example, "Joystick 1" becomes "Joystick1", the name the default aliases use. If that name
  // is taken, "Joystick1#2" is tried next, then "#3", and so on.
  for (int k = 2; find_device(window, out); k++)
    snprintf(out, DEVICE_NAME_CHARS + 1, "%s#%d", reduced, k);
}

static void add_device_name(VelkWindow *window, const char *name) {
  // Grows by two pointers, one for the new copy and one for the null that keeps the list
  // terminated. If either allocation fails, fatal_out_of_memory exits the process.
  char **grown = (char **)realloc(window->device_names,
                                  sizeof(char *) * (size_t)(window->device_name_count + 2));
  char *copy = strdup(name);
  if (!grown || !copy) fatal_out_of_memory();
  grown[window->device_name_count++] = copy;
  grown[window->device_name_count] = nullptr;
  window->device_names = grown;
}

static InputDevice *new_device(VelkWindow *window, const char *instance, int kind, int axes,
                               int buttons) {
  InputDevice *d = (InputDevice *)calloc(1, sizeof(InputDevice));
  if (!d) {
    velk_log_tagged(LOG_TAG, "Out of memory\n");
    return nullptr;
  }
  // The + 1 means a device with no buttons (the cursor) never asks calloc for zero bytes; calloc
  // may return null for zero, which this check would read as failure.
  d->axis_values = (int32_t *)calloc((size_t)axes + 1, sizeof(int32_t));
  d->button_states = (uint8_t *)calloc((size_t)buttons + 1, 1);
  if (!d->axis_values || !d->button_states) {
    velk_log_tagged(LOG_TAG, "Out of memory\n");
    free(d->axis_values);
    free(d->button_states);
    free(d);
    return nullptr;
  }
  d->window = window;
  d->kind = kind;
  d->axis_count = axes;
  d->button_count = buttons;
  // The name is settled before the code base because device_code_base hashes the final, unique
  // name.
  unique_device_name(window, instance, d->name);
  d->code_base = device_code_base(window, d->name);
  return d;
}

static void link_device(VelkWindow *window, InputDevice *d) {
  d->next = window->devices;
  window->devices = d;
}

// Here index is SDL's device index and ordinal is the 1-based number used in the instance name.
static void add_joystick(VelkWindow *window, int index, int ordinal) {
  char instance[64];
  snprintf(instance, sizeof instance, "Joystick %d", ordinal);
  const char *product = SDL_JoystickNameForIndex(index);
  velk_log_tagged(LOG_TAG, "%s (%s)\n", instance, product ? product : "");
  SDL_Joystick *js = SDL_JoystickOpen(index);
  if (!js) {
    velk_log_tagged(LOG_TAG, "Can't create \"%s\"\n", instance);
    return;
  }
  int axes = SDL_JoystickNumAxes(js), buttons = SDL_JoystickNumButtons(js);
  // A negative count is SDL reporting an error, so the joystick is closed and skipped.
  if (axes < 0 || buttons < 0) {
    velk_log_tagged(LOG_TAG, "Can't get device caps\n");
    SDL_JoystickClose(js);
    return;
  }
  if (axes == 0 && buttons == 0) {
    velk_log_tagged(LOG_TAG, "Ignoring Dunsel device\n");
    SDL_JoystickClose(js);
    return;
  }
  velk_log_tagged(LOG_TAG, "%d axes, %d keys\n", axes, buttons);
  if (axes > MAX_DEVICE_AXES) {
    velk_log_tagged(LOG_TAG, "Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n",
             "axis 100");
    axes = MAX_DEVICE_AXES;
  }
  if (buttons > MAX_DEVICE_BUTTONS) {
    velk_log_tagged(LOG_TAG, 
        "Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n",
        "button 500");
    buttons = MAX_DEVICE_BUTTONS;
  }
  for (int a = 0; a < axes; a++) velk_log_tagged(LOG_TAG, "axis %d is %s\n", a, "absolute");
  InputDevice *d = new_device(window, instance, DEVICE_JOYSTICK, axes, buttons);
  if (!d) {
    SDL_JoystickClose(js);
    return;
  }
  d->joystick = js;
  d->instance = SDL_JoystickInstanceID(js);
  // Reads the current button states so that device_button reports only later changes, not buttons
  // already held when the roll call ran.
  for (int b = 0; b < buttons; b++) d->button_states[b] = SDL_JoystickGetButton(js, b);
  for (int a = 0; a < axes; a++) {
    char axis_name[256];
    // Registers names of the form "Joystick1 axis 0", which velk_axis_open accepts through its
    // "%63s axis %d" pattern.
    snprintf(axis_name, sizeof axis_name, "%.200s axis %d", d->name, a);
    velk_log_tagged(LOG_TAG, "Adding axis \"%s\"\n", axis_name);
    add_device_name(window, axis_name);
  }
  link_device(window, d);
}

// Adds an alias only when the name does not already resolve to the wanted value. velk_alias
// refuses a second alias for a name, so an earlier one wins.
static void add_aliases(const char *const (*pairs)[2], int count) {
  for (int i = 0; i < count; i++)
    if (strcmp(velk_resolve(pairs[i][0]), pairs[i][1]) != 0) velk_alias(pairs[i][0], pairs[i][1]);
}

static const char *const kCursorAliases[][2] = {
    {"cursor-x", "cursor.axis[0]"},
    {"cursor-y", "cursor.axis[1]"},
};
static const char *const kDeviceAliases[][2] = {
    {"mouse-x", "Mouse.axis[0]"},           {"mouse-y", "Mouse.axis[1]"},
    {"mouse-left", "Mouse.key[0]"},         {"mouse-right", "Mouse.key[1]"},
    {"mouse-middle", "Mouse.key[2]"},       {"joystick-a-x", "Joystick1.axis[0]"},
    {"joystick-a-y", "Joystick1.axis[1]"},  {"joystick-a-1", "Joystick1.key[0]"},
    {"joystick-a-2", "Joystick1.key[1]"},   {"joystick-b-x", "Joystick2.axis[0]"},
    {"joystick-b-y", "Joystick2.axis[1]"},  {"joystick-b-1", "Joystick2.key[0]"},
    {"joystick-b-2", "Joystick2.key[1]"},
};

// Returns 0 only for a null window. If joysticks are disabled or fail to start, the cursor device
// and its aliases are still set up.
int velk_input_open(VelkWindow *window) {
  if (!window) return 0;
  if (!velk_option_bool("dinput", 1)) {
    velk_log_tagged(LOG_TAG, "DirectInput disabled\n");
  } else if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    velk_log_tagged(LOG_TAG, "Can't open direct input library\n");
  } else {
    // Records that the subsystem started, so velk_input_close quits it only in that case.
    window->joysticks_started = true;
    bool sticks_only = velk_option_bool("dinputsticksonly", 1);
    velk_log_tagged(LOG_TAG, "DirectInput roll call...\n");
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) add_joystick(window, i, i + 1);
    if (!sticks_only) {
      // The mouse as a device of its own: movement on relative axes x, y and wheel, and
      // its buttons (0 left, 1 right, 2 middle, 3 and 4 the side buttons).
      velk_log_tagged(LOG_TAG, "Mouse (Mouse)\n");
      // Made only when "dinputsticksonly" is 0, so by default there is no mouse device and mouse
      // events change no axis.
      InputDevice *mouse = new_device(window, "Mouse", DEVICE_MOUSE, 3, 5);
      if (mouse) {
        mouse->relative = true;
        velk_log_tagged(LOG_TAG, "%d axes, %d keys\n", 3, 5);
        for (int a = 0; a < 3; a++) velk_log_tagged(LOG_TAG, "axis %d is %s\n", a, "relative");
        link_device(window, mouse);
      }
    }
    velk_log_tagged(LOG_TAG, "End of DirectInput roll call\n");
    add_aliases(kDeviceAliases, (int)(sizeof kDeviceAliases / sizeof kDeviceAliases[0]));
  }
  InputDevice *cursor = new_device(window, "cursor", DEVICE_CURSOR, 2, 0);
  if (cursor) link_device(window, cursor);
  add_aliases(kCursorAliases, 2);
  return 1;
}

static void destroy_device(InputDevice *d) {
  velk_log_tagged(LOG_TAG, "Killing %s\n", d->name);
  if (d->timestamp_adjustment > 0)
    velk_log_tagged(LOG_TAG, "Timestamp adjustment was %d\n", d->timestamp_adjustment);
  // Open handles are orphaned rather than freed: their owners still call velk_axis_close, which
  // then only frees the handle.
  for (AxisHandle *h = d->handles; h; h = h->next) h->device = nullptr;
  if (d->joystick) SDL_JoystickClose(d->joystick);
  free(d->axis_values);
  free(d->button_states);
  free(d);
}

void velk_input_close(VelkWindow *window) {
  if (!window) return;
  // Pops and destroys each device in turn, so the list is empty when the loop ends.
  while (InputDevice *d = window->devices) {
    window->devices = d->next;
    destroy_device(d);
  }
  for (int i = 0; i < window->device_name_count; i++) free(window->device_names[i]);
  free(window->device_names);
  window->device_names = nullptr;
  window->device_name_count = 0;
  if (window->joysticks_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  window->joysticks_started = false;
}

// ---- events from the message pump ----
static InputDevice *joystick_device(VelkWindow *window, SDL_JoystickID instance) {
  for (InputDevice *d = window->devices; d; d = d->next)
    if (d->kind == DEVICE_JOYSTICK && d->instance == instance) return d;
  return nullptr;
}

static InputDevice *device_of_kind(VelkWindow *window, int kind) {
  for (InputDevice *d = window->devices; d; d = d->next)
    if (d->kind == kind) return d;
  return nullptr;
}
static InputDevice *mouse_device(VelkWindow *window) { return device_of_kind(window, DEVICE_MOUSE); }

// The adjustment only ever grows. For example, with adjustment 0, entry 10050 and now 10000, the
// adjustment becomes 50 and 10000 is returned. A later entry of 10070 at now 10030 then gives
// 10020.
int64_t device_event_time(int *adjustment, int64_t entry_ms, int64_t now_ms) {
  int64_t stamp = entry_ms - *adjustment;
  if (stamp > now_ms) {  // the device's clock runs ahead: catch up, and stamp it now
    *adjustment += (int)(stamp - now_ms);
    return now_ms;
  }
  return stamp;
}

// A button change of a bound device, stamped with the device's own time.
static void device_button(InputDevice *d, int button, int down, uint32_t ticks) {
  if (button < 0 || button >= d->button_count) return;
  // A report matching the stored state is dropped, so a repeated down or up makes no event.
  if ((d->button_states[button] != 0) == (down != 0)) return;
  d->button_states[button] = (uint8_t)(down != 0);
  // The state is tracked for every button, but events are pushed only after velk_key_code has
  // bound a button of this device, and only for buttons below VELK_MAX_DEVICE_BUTTONS.
  if (!d->event_polling || button >= VELK_MAX_DEVICE_BUTTONS) return;
  int32_t s, u;
  event_time_from_ticks(ticks, &s, &u);
  int64_t stamp = device_event_time(&d->timestamp_adjustment,
                                    (int64_t)s * 1000 + u / 1000, clock_ms());
  // Splits the millisecond stamp back into seconds and microseconds; for example, 5250 becomes 5
  // and 250000.
  velk_push_event(d->window, d->code_base + button, down, (int32_t)(stamp / 1000),
                  (int32_t)(stamp % 1000) * 1000);
}

void input_handle_event(VelkWindow *window, const SDL_Event *e) {
  switch (e->type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (InputDevice *d = joystick_device(window, e->jbutton.which))
        device_button(d, e->jbutton.button, e->jbutton.state == SDL_PRESSED,
                      e->jbutton.timestamp);
      break;
    case SDL_JOYAXISMOTION:
      if (InputDevice *d = joystick_device(window, e->jaxis.which))
        if (e->jaxis.axis < d->axis_count)
          d->axis_values[e->jaxis.axis] = e->jaxis.value < -32767 ? -32767 : e->jaxis.value;
      break;
    case SDL_MOUSEMOTION:
      if (InputDevice *d = mouse_device(window)) {
        // Relative movement adds up here until velk_axis_value reads it and resets it to zero.
        d->axis_values[0] += e->motion.xrel;
        d->axis_values[1] += e->motion.yrel;
      }
      // The pointer's place in the client area, for when SDL keeps no mouse focus (a
      // video driver without a pointer of its own).
      if (InputDevice *d = device_of_kind(window, DEVICE_CURSOR))
        if (e->motion.windowID == SDL_GetWindowID(window->window)) {
          d->axis_values[0] = e->motion.x;
          d->axis_values[1] = e->motion.y;
          d->pointer_seen = true;
        }
      break;
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_LEAVE &&
          e->window.windowID == SDL_GetWindowID(window->window))
        if (InputDevice *d = device_of_kind(window, DEVICE_CURSOR)) d->pointer_seen = false;
      break;
    case SDL_MOUSEWHEEL:
      // Each wheel step adds 120 to the third axis.
      if (InputDevice *d = mouse_device(window)) d->axis_values[2] += e->wheel.y * 120;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (InputDevice *d = mouse_device(window)) {
        static const int kButtonIndex[] = {-1, 0, 2, 1, 3, 4};  // SDL 1..5: L M R X1 X2
        // The button number is unsigned, so checking that it is at most 5 keeps the table lookup
        // in bounds. Button 0 and buttons above 5 map to -1 and are ignored.
        int b = e->button.button <= 5 ? kButtonIndex[e->button.button] : -1;
        if (b >= 0) device_button(d, b, e->type == SDL_MOUSEBUTTONDOWN, e->button.timestamp);
      }
      break;
    default: break;
  }
}

// ---- names and codes ----
int velk_key_code(VelkWindow *window, const char *name, int *code) {
  if (!window) window = window_open_now();
  if (!name) return 0;
  name = velk_resolve(name);
  // Keyboard names come first and do not need a window, because system_key_names does not use its
  // window argument.
  if (key_code_of_name(name, system_key_names(window), code)) return 1;
  if (!window) return 0;
  char device_name[DEVICE_NAME_CHARS + 1];
  int button, used = 0;
  // Accepts two forms, "Joystick1.key[3]" and "Joystick1 button 3". %n together with the check
  // name[used] == 0 rejects any trailing text. Device names contain no blanks or dots
  // (unique_device_name removes them), so %63[^.] and %63s capture the whole name.
  bool parsed = (sscanf(name, "%63[^.].key[%d]%n", device_name, &button, &used) == 2 &&
                 name[used] == 0) ||
                (sscanf(name, "%63s button %d%n", device_name, &button, &used) == 2 &&
                 name[used] == 0);
  if (!parsed || button < 0 || button >= VELK_MAX_DEVICE_BUTTONS) return 0;
  InputDevice *d = find_device(window, device_name);
  if (!d || button >= d->button_count) return 0;
  // Looking up a button's code has a side effect: it turns on event delivery for the whole device.
  d->event_polling = 1;
  *code = d->code_base + button;
  return 1;
}

const char *velk_key_name(VelkWindow *window, int code) {
  if (!window) window = window_open_now();
  static char hex[16];  // the answer for unnamed keys without a window
  // With a window, the answer lives in the window's name_text, so each call overwrites the text
  // returned by the previous one.
  char *buf = window ? window->name_text : hex;
  size_t size = window ? sizeof window->name_text : sizeof hex;
  const char *name = key_name_of_code(code, system_key_names(window), buf, size);
  if (name || !window) return name;
  for (InputDevice *d = window->devices; d; d = d->next)
    if (d->code_base && (d->code_base >> 16) == (code >> 16)) {
      snprintf(buf, size, "%.1000s button %d", d->name, code & 0xFF);
      return buf;
    }
  return nullptr;
}

// ---- axes ----
AxisHandle *velk_axis_open(VelkWindow *window, const char *name) {
  if (!window) window = window_open_now();
  if (!window || !name) return nullptr;
  name = velk_resolve(name);
  char device_name[DEVICE_NAME_CHARS + 1];
  int axis, used = 0;
  // Accepts the same two forms as velk_key_code: "Joystick1.axis[0]" and "Joystick1 axis 0". This
  // includes the names that add_joystick registers.
  bool parsed = (sscanf(name, "%63[^.].axis[%d]%n", device_name, &axis, &used) == 2 &&
                 name[used] == 0) ||
                (sscanf(name, "%63s axis %d%n", device_name, &axis, &used) == 2 &&
                 name[used] == 0);
  if (!parsed || axis < 0) return nullptr;
  InputDevice *d = find_device(window, device_name);
  if (!d || axis >= d->axis_count) return nullptr;
  AxisHandle *h = (AxisHandle *)calloc(1, sizeof(AxisHandle));
  if (!h) return nullptr;
  h->device = d;
  h->axis = axis;
  // The handle is pushed onto the device's list so that destroy_device can orphan it. Each open
  // adds one to open_count and each close subtracts one.
  h->next = d->handles;
  d->handles = h;
  d->open_count++;
  return h;
}

void velk_axis_close(AxisHandle *axis) {
  if (!axis) return;
  if (InputDevice *d = axis->device) {
    // The handle is unlinked only while its device still exists; a handle orphaned by
    // destroy_device is only freed.
    for (AxisHandle **p = &d->handles; *p; p = &(*p)->next)
      if (*p == axis) {
        *p = axis->next;
        break;
      }
    d->open_count--;
  }
  free(axis);
}

int velk_axis_value(AxisHandle *axis) {
  if (!axis || !axis->device) return 0;
  InputDevice *d = axis->device;
  switch (d->kind) {
    case DEVICE_JOYSTICK: {
      // Asks SDL for fresh joystick state on every read instead of relying on queued events.
      SDL_JoystickUpdate();
      int v = SDL_JoystickGetAxis(d->joystick, axis->axis);
      d->axis_values[axis->axis] = v < -32767 ? -32767 : v;
      return d->axis_values[axis->axis];
    }
    case DEVICE_MOUSE: {
      // Pumps messages first so that pending motion is added up. The sum is then cleared, so each
      // read returns the movement since the last read, and all handles on one axis share that sum.
      velk_pump_messages(d->window);
      int v = d->axis_values[axis->axis];
      d->axis_values[axis->axis] = 0;
      return v;
    }
    case DEVICE_CURSOR: {
      int x, y;
      // Uses three sources in order: SDL's own mouse state when this window has mouse focus, then
      // the last motion event seen over the window, and otherwise the global pointer position made
      // relative to the window's position.
      SDL_Window *focus = SDL_GetMouseFocus();
      if (focus == d->window->window) {
        SDL_GetMouseState(&x, &y);
      } else if (d->pointer_seen) {
        x = d->axis_values[0];
        y = d->axis_values[1];
      } else {
        int wx, wy;
        SDL_GetGlobalMouseState(&x, &y);
        SDL_GetWindowPosition(d->window->window, &wx, &wy);
        x -= wx;
        y -= wy;
      }
      return axis->axis == 0 ? x : y;
    }
  }
  return 0;
}

// ---- the axis capture ----
int watch_pots(VelkWindow *window, const void *binding, AxisCapture *capture, int debug) {
  if (!window) window = window_open_now();
  *capture = AxisCapture{binding, 0, nullptr, nullptr};
  const char *const *names = velk_window_devices(window);
  int listed = 0;
  while (names[listed]) listed++;
  if (debug) velk_log_tagged(LOG_TAG, "Watching pots\n");
  if (listed == 0) return 1;
  // Both arrays are sized for every listed name, but only kept axes fill them, up to count. The
  // stored names point into the list the window returned and are not copied.
  capture->axes = (AxisHandle **)calloc((size_t)listed, sizeof(AxisHandle *));
  capture->names = (const char **)calloc((size_t)listed, sizeof(const char *));
  if (!capture->axes || !capture->names) fatal_out_of_memory();
  for (int i = 0; i < listed; i++) {
    AxisHandle *h = velk_axis_open(window, names[i]);
    if (h) {
      int v = velk_axis_value(h);
      // An axis already beyond ±16384 when watching starts is dropped, because axis_capture_pick
      // takes any axis past that limit.
      if (v > CENTRED_LIMIT || v < -CENTRED_LIMIT) {
        velk_axis_close(h);
        if (debug) velk_log_tagged(LOG_TAG, "\t%s Ignored (not centered)\n", names[i]);
        continue;
      }
      capture->axes[capture->count] = h;
      capture->names[capture->count++] = names[i];
    }
    if (debug) velk_log_tagged(LOG_TAG, "\t%s %s\n", names[i], h ? "Ok" : "Failed");
  }
  return 1;
}

// Returns the index with the largest magnitude strictly above CENTRED_LIMIT, or -1 if there is
// none. For values 3000, -20000 and 18000 the result is 1, with *value set to -20000. On a tie the
// earlier index is kept, and *value is written only when an axis is found.
int axis_capture_pick(AxisCapture *capture, int *value) {
  int best = -1, best_magnitude = CENTRED_LIMIT;
  for (int i = 0; i < capture->count; i++) {
    int v = velk_axis_value(capture->axes[i]);
    int magnitude = v < 0 ? -v : v;
    if (magnitude > best_magnitude) {
      best = i;
      best_magnitude = magnitude;
      *value = v;
    }
  }
  return best;
}

// Closes every handle except the one at index keep, whose ownership passes to the caller; a keep
// of -1 closes them all. The capture is then reset to empty.
AxisHandle *axis_capture_end(AxisCapture *capture, int keep) {
  AxisHandle *kept = nullptr;
  for (int i = 0; i < capture->count; i++) {
    if (i == keep) kept = capture->axes[i];
    else velk_axis_close(capture->axes[i]);
  }
  free(capture->axes);
  free(capture->names);
  *capture = AxisCapture{};
  return kept;
}
