/*
 * Sets up the base line to move along x, with a matching split cursor.
 */
#include "widgets/zarn_v_line.h"

zarn_v_line::zarn_v_line() : zarn_cross_hair_line(zarn_line_shape::axis::x, Qt::SplitHCursor) {}
