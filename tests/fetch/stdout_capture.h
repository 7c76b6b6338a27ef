/* Sends file descriptor 1 to a temporary file while a fetch writes to it. */
#ifndef JELK_STDOUT_CAPTURE_H
#define JELK_STDOUT_CAPTURE_H

#include <string>

void stdout_capture_begin();
/* Restores standard output; returns what went to it since the begin. */
std::string stdout_capture_end();

#endif
