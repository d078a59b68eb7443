// The shape file copy: a part's .SUF file under a new object name.
//
// Results: 1 for success, 0 for failure after the function printed its own
// message naming the file concerned.
#pragma once

#include <string>

// Copies shape file src to dst with the header line naming objname in place
// of its first line. dst is replaced whole or kept as it was.
int SufInstall(const std::string& dst, const std::string& src, const std::string& objname);
