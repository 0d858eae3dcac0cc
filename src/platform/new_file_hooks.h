// The new file unit's seams for the tests (set_step_hook, set_before_commit_hook,
// set_close_hook in new_file.h), kept once for every system's files of the unit.
#pragma once

#include "platform/new_file.h"

// Calls the test hook of set_step_hook, if any.
void at_step(NewFileStep step, const NewFile& file);
// Calls the test hook of set_before_commit_hook, if any, just before file is committed.
void before_commit(const NewFile& file);
// The result of a close that the run checks, as the test hook of set_close_hook would
// have it.
int close_result(int result);
