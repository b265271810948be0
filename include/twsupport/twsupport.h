#pragma once

// Everything a host needs.
#include "twsupport/console_user_interface.h"
#include "twsupport/conversation_trace.h"
#include "twsupport/enums.h"
#include "twsupport/error.h"
#include "twsupport/event_loop.h"
#include "twsupport/personal_details.h"
#include "twsupport/property_bag.h"
#include "twsupport/registry.h"
#include "twsupport/scripted_user_interface.h"
#include "twsupport/settings.h"
#include "twsupport/support_configuration.h"
#include "twsupport/support_file_generator.h"
#include "twsupport/support_user_info.h"
#include "twsupport/user_interface.h"
#include "twsupport/version.h"
