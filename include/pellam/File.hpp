// Scoped byte streams over files.
#pragma once

#include <pellam/File/FileStreams.hpp>
