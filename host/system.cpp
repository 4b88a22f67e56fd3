#include "host/system.h"

namespace host {

const System& RealSystem() noexcept {
  static const System system;
  return system;
}

}  // namespace host
