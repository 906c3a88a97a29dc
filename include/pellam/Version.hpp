// The version of the Pellam headers in use, for preprocessor checks and
// messages (`pellam --version`). The build reads the same numbers from here,
// so this file is the one place where a release changes them.
#pragma once
#pragma GCC visibility push(default)

#define PELLAM_VERSION_MAJOR 0
#define PELLAM_VERSION_MINOR 2
#define PELLAM_VERSION_PATCH 0
#define PELLAM_VERSION_STRING "0.2.0"
// One number that orders releases: MAJOR * 10000 + MINOR * 100 + PATCH.
#define PELLAM_VERSION \
  (PELLAM_VERSION_MAJOR * 10000 + PELLAM_VERSION_MINOR * 100 + PELLAM_VERSION_PATCH)

#pragma GCC visibility pop
