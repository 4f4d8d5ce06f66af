// What the parts of the command library share with each other.
#pragma once

// The teardown of each part.
void ShellCommandFreeOpenFileNotes();
void ShellCommandFreeScriptStack();
