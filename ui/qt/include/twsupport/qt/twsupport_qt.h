#pragma once

// Everything twsupport-qt offers a Qt host.
#include "twsupport/qt/personal_details_dialog.h"
#include "twsupport/qt/qt_event_loop.h"
#include "twsupport/qt/qt_user_interface.h"
#include "twsupport/qt/review_dialog.h"
#include "twsupport/qt/support_file_generator_widget.h"
