// The feature library's processor check, from its own dispatch: every
// operation with a POPCNT build must have chosen it.
#include "dispatch_view.h"
#include "features_internal.h"

FeaturesView features_view() {
  using namespace tavrola::features;
  const Operation operations[] = {Operation::statistics, Operation::crossings, Operation::grid,
                                  Operation::feature_vector, Operation::shape_contexts};
  bool popcnt = true;
  for (Operation operation : operations) popcnt &= chosen_variant(operation) == Variant::popcnt;
  return {popcnt};
}
