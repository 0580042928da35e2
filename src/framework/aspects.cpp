/*
 * Expands X_CLASS_IMPL once for each aspect class: application terminate, activate and open,
 * system and time change, requested and performed actions with cancel, previous and next, change,
 * size, move, show, hide and focus, operations and their termination, and progress.
 */
#include "framework/aspects.h"

X_CLASS_IMPL(TXAppTerminateAspect);
X_CLASS_IMPL(TXAppTerminatedAspect);
X_CLASS_IMPL(TXAppCustomActivateAspect);
X_CLASS_IMPL(TXAppOpenAspect);
X_CLASS_IMPL(TXSystemAspect);
X_CLASS_IMPL(TXSystemTimeChangedAspect);
X_CLASS_IMPL(TXRequestActionAspect);
X_CLASS_IMPL(TXRequestActionCancelAspect);
X_CLASS_IMPL(TXActionAspect);
X_CLASS_IMPL(TXActionCancelAspect);
X_CLASS_IMPL(TXActionPreviousAspect);
X_CLASS_IMPL(TXActionNextAspect);
X_CLASS_IMPL(TXChangedAspect);
X_CLASS_IMPL(TXSizeChangedAspect);
X_CLASS_IMPL(TXMovingAspect);
X_CLASS_IMPL(TXMovedAspect);
X_CLASS_IMPL(TXShownAspect);
X_CLASS_IMPL(TXHiddenAspect);
X_CLASS_IMPL(TXFocusChangedAspect);
X_CLASS_IMPL(TXOperationAspect);
X_CLASS_IMPL(TXCustomOperationTerminatedAspect);
X_CLASS_IMPL(TXOperationTerminatedAspect);
X_CLASS_IMPL(TXProgressAspect);
X_CLASS_IMPL(TXProgressChangedAspect);
