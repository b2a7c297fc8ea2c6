/*
 * Sets up the base line to move along y, with a matching split cursor.
 */
#include "widgets/zarn_h_line.h"

zarn_h_line::zarn_h_line() : zarn_cross_hair_line(zarn_line_shape::axis::y, Qt::SplitVCursor) {}
