// Bridges between Pellam byte streams and standard iostreams.
#pragma once

#include <pellam/IOStream/IOStreams.hpp>
