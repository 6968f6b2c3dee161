#pragma once
#include "oben/oben.hpp"
