/*
 * Builds the base with no QObject parent, so none deletes it unless set later.
 */
#include "slices/welk_geometric_object.h"

welk_geometric_object::welk_geometric_object() : QObject(nullptr) {}

welk_geometric_object::~welk_geometric_object() = default;
