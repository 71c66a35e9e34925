#pragma once

// Everything a view needs from the UI layer.

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/color.hpp"
#include "ui/display_list.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/elements.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/input.hpp"
#include "ui/scroll.hpp"
#include "ui/style.hpp"
#include "ui/styled.hpp"
#include "ui/task.hpp"
#include "ui/window.hpp"
