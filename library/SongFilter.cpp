/*
 * Gives the search interface's virtual destructor its single out-of-line definition.
 */
#include "library/SongFilter.h"

SongFilter::~SongFilter() = default;
