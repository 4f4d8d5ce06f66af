// In this image the crypto library's clock is the real-time clock.
#include "KeyEnroll.h"

extern "C" long time(long* Result) {
  const long Seconds = GetSecondsSinceEpoch();
  if (Result != nullptr) *Result = Seconds;
  return Seconds;
}
