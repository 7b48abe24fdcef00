/*
 * Builds the answer of a command that a lab device ends with CHECK CONDITION: the status, and 18
 * bytes of sense that FixedSense fills from key, asc and ascq.
 */
#include "platform/lab/lab_command.h"

namespace quarnell::lab {

LabCommandResult CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  LabCommandResult r;
  r.status = kStatusCheckCondition;
  r.sense = FixedSense(key, asc, ascq);
  return r;
}

std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;  // current error, fixed format
  sense[2] = key & 0x0F;
  sense[7] = 10;    // additional sense length: bytes 8-17
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

}  // namespace quarnell::lab
