// The binding layer shared by every class and function of the Python module, one concern
// per header:
//
//   errors.h              Python exceptions, the fatal-error exception and the call boundary
//   objects.h             the object layout of a class and the wrapping of values
//   argument_kinds.h      the argument kinds and their conversions
//   argument_binding.h    matching arguments to parameter names; text signatures
//   module_functions.h    module attributes (__all__) and module functions
//   method_descriptors.h  methods as CPython method descriptors, and their limit
//   class_registration.h  class types, constructors, methods and operator slots
//   list_iterator.h       the iterator over list-like objects
//   list_slice.h          the slice of the list classes
//   list_protocol.h       the mapping protocol and common methods of the list classes
//
// The binding converts arguments, calls one operation of the core and wraps its result; the
// operations and their rules live in the core. Including this header gives all of it.
#pragma once

#include "lib/argument_binding.h"
#include "lib/argument_kinds.h"
#include "lib/class_registration.h"
#include "lib/errors.h"
#include "lib/list_iterator.h"
#include "lib/list_protocol.h"
#include "lib/list_slice.h"
#include "lib/method_descriptors.h"
#include "lib/module_functions.h"
#include "lib/objects.h"
#include "runtime/fatal_error.h"
