// The device manager page: every form set of the platform-setup class, with those of network
// devices grouped by MAC address. Its own form set has the front-page class.
#pragma once

#include <Base/Status.h>

// Connects every device, publishes the page and builds its main form. A failure is an assertion.
void SetUpDeviceManager();

// A failure is an assertion; nothing happens for a page that is not published.
void TakeDownDeviceManager();
