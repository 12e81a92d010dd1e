// Rider identities: the name, number, bike model and graphics a slot rides with, taken
// from the player's bike setup, from the server, or from the robot roster.
#include <cstdio>

#include "files/config.h"
#include "race/race_local.h"
#include "render/texture.h"

// A null text is stored as an empty string; longer text is cut to fit size - 1 characters and is
// still terminated.
static void copy_text(char *out, size_t size, const char *text) {
  snprintf(out, size, "%s", text ? text : "");
}

// Index 0 and any index at or past the list's count give null, which copy_text turns into an empty
// field; choice itself must not be null.
static const char *texture_path(TextureList list, const ChoiceSetting *choice) {
  const TextureChoices *c = texture_choices(list);
  if (!c || choice->index <= 0 || choice->index >= c->count) return nullptr;
  return c->paths[choice->index];
}

// Every field is filled from the shared bike setup, so two calls give the same identity until that
// setup changes.
void human_identity(Racer *r) {
  BikeSetup *setup = bike_setup();
  copy_text(r->name, sizeof r->name, setup->name);
  copy_text(r->number, sizeof r->number, setup->number);
  copy_text(r->model, sizeof r->model, choice_text(&setup->bike));
  copy_text(r->rider_texture, sizeof r->rider_texture,
            texture_path(TEXTURES_RIDER, &setup->rider_texture));
  copy_text(r->head_texture, sizeof r->head_texture,
            texture_path(TEXTURES_HEAD, &setup->head_texture));
  copy_text(r->bike_texture, sizeof r->bike_texture,
            texture_path(TEXTURES_BIKE, &setup->bike_texture));
  copy_text(r->wheel_texture, sizeof r->wheel_texture,
            texture_path(TEXTURES_WHEEL, &setup->wheel_texture));
}

// Copies the name, number, model and graphics between a racer and the identity record
// (both carry the same text fields).
template <typename To, typename From>
static void copy_identity(To *out, const From *in) {
  copy_text(out->name, sizeof out->name, in->name);
  copy_text(out->number, sizeof out->number, in->number);
  copy_text(out->model, sizeof out->model, in->model);
  copy_text(out->rider_texture, sizeof out->rider_texture, in->rider_texture);
  copy_text(out->head_texture, sizeof out->head_texture, in->head_texture);
  copy_text(out->bike_texture, sizeof out->bike_texture, in->bike_texture);
  copy_text(out->wheel_texture, sizeof out->wheel_texture, in->wheel_texture);
}

// Goes through a zeroed Racer and clears out first, so every RacerIdentity field other than the
// seven copied texts ends up zero.
void local_identity(RacerIdentity *out) {
  Racer r = {};
  human_identity(&r);
  *out = RacerIdentity{};
  copy_identity(out, &r);
}

void given_identity(Racer *r, const RacerIdentity *id) { copy_identity(r, id); }

// The name is the same fixed text for every robot; number, model and graphics come from the
// profile, and null graphics are stored as empty text.
void robot_identity(Racer *r, const RobotProfile *p, int index) {
  copy_text(r->name, sizeof r->name, "Dirovazov");
  copy_text(r->number, sizeof r->number, p->number);
  copy_text(r->model, sizeof r->model, p->model);
  copy_text(r->rider_texture, sizeof r->rider_texture, p->rider_texture);
  copy_text(r->head_texture, sizeof r->head_texture, p->head_texture);
  copy_text(r->bike_texture, sizeof r->bike_texture, p->bike_texture);
  copy_text(r->wheel_texture, sizeof r->wheel_texture, p->wheel_texture);
  // In a practice session every robot gets the tester personality in place of its profile's;
  // r->robot keeps the roster index passed in.
  r->personality = session_options()->practice ? "tester" : p->personality;
  r->robot = index;
}
