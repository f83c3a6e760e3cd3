// The feature library's processor check, from its own dispatch: every
// operation with a POPCNT build must have chosen it, or for the feature
// vector its AVX-512 kernel, which needs POPCNT too.
#include "dispatch_view.h"
#include "features_internal.h"

FeaturesView features_view() {
  using namespace tavrola::features;
  const Operation operations[] = {Operation::statistics, Operation::crossings, Operation::grid,
                                  Operation::feature_vector, Operation::shape_contexts};
  bool popcnt = true;
  for (Operation operation : operations) {
    const Variant variant = chosen_variant(operation);
    popcnt &= variant == Variant::popcnt ||
              (operation == Operation::feature_vector && variant == Variant::avx512);
  }
  return {popcnt, chosen_variant(Operation::feature_vector) == Variant::avx512};
}
