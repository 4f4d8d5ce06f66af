// What differs between the phases: where the database's services are found.
#pragma once

#include <Pi/Pcd.h>

const PCD_SERVICES& Database();
