// Back-to-back races: with the warp option the races run one after another unattended.
#include <cstring>
#include <vector>

#include "core/frame.h"
#include "files/config.h"
#include "race/race.h"
#include "track/track.h"

// Once the leader has ridden the lap limit, the lineup moves back one place (the last
// rider starts first) and the next race starts with the menus' settings.
void restart_race_when_led_home() {
  int leader = race_leader();
  RacerTiming *lt = leader >= 0 ? racer_timing(leader) : nullptr;
  if (!lt || laps_completed(lt) < session_clock()->lap_limit) return;
  int *lineup = session_lineup();
  int last = lineup[MAX_RACERS - 1];
  memmove(lineup + 1, lineup, sizeof(int) * (MAX_RACERS - 1));
  lineup[0] = last;
  std::vector<int> copy(lineup, lineup + MAX_RACERS);
  const Config *cfg = config();
  start_session(copy.data(), 0, cfg->record.index, (int32_t)(cfg->minutes.value * 60 / TICK),
                (int)cfg->laps.value, cfg->skill.index);
}
