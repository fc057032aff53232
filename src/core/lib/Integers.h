// SPDX-License-Identifier: MIT
#pragma once
// Integers: conversion from text, the small selection routines, multiply-then-
// divide and digit grouping.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/LocaleFormats.h"

// Integer conversion with a default: leading blanks (char 32 only), then an
// optional sign and decimal digits, or "$", "x", "X", "0x", "0X" and 1..8 hex
// digits (taken as a 32-bit pattern). Anything else, or decimal overflow, fails.
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);

std::int32_t IfThenInt(std::int32_t valueIfFalse, std::int32_t valueIfTrue, bool flag);
std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high);

// Rounds a*b/c to the nearest integer (halves away from zero) with a 64-bit
// intermediate; -1 when c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

// Unsigned/signed number with digit grouping by the locale's thousands separator.
std::string FormatGrouped(std::int64_t value, const TLocaleFormats& locale);
