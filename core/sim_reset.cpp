// One reset for the simulation's state: start-up begins from it and every test fixture
// starts from it, so no module carries a previous run's state into the next.
#include "core/core.h"
#include "race/race.h"
#include "robot/robot.h"

void sim_reset() {
  race_reset();   // racers (their engine sounds and auto pilots with them), session, demos, roost
  robot_reset();  // learnt lines and the riders' line plans
}
