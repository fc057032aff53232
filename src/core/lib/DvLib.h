// SPDX-License-Identifier: MIT
#pragma once
// Small screen-free routines shared by the whole program, one unit a topic;
// new code includes the unit it needs.

#include "core/lib/Colours.h"
#include "core/lib/DateTime.h"
#include "core/lib/Files.h"
#include "core/lib/Fonts.h"
#include "core/lib/Integers.h"
#include "core/lib/LocaleFormats.h"
#include "core/lib/ReceivedNotice.h"
#include "core/lib/Text.h"
