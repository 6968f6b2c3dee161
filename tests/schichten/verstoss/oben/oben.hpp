#pragma once
#include "unten/unten.hpp"
