// The six toolbar images of the results window, 16 x 15 each, drawn at every scale they are
// shown at so that they stay sharp on high-density screens:
//   0 a push-pin seen from the side (Keep Visible off)   3 a page (Display)
//   1 binoculars (Search)                               4 a page, an arrow turning forward (Next)
//   2 a page, an arrow turning back (Prev)              5 a push-pin seen head-on, pinned (on)
#ifndef KAVRA_SEARCH_VIEWER_TOOLBAR_IMAGES_H
#define KAVRA_SEARCH_VIEWER_TOOLBAR_IMAGES_H

#include <QIcon>
#include <QPixmap>
#include <QSize>

inline constexpr int kToolbarImageCount = 6;
inline constexpr QSize kToolbarImageSize(16, 15);

// Image `index` drawn for a device pixel ratio (1 gives 16 x 15 pixels, 2 gives 32 x 30).
QPixmap ToolbarImage(int index, qreal scale);
// The image at 1x, 2x and 3x.
QIcon ToolbarIcon(int index);

#endif  // KAVRA_SEARCH_VIEWER_TOOLBAR_IMAGES_H
