// Shape checks of the arrays that the explicit, two-pixel and anisotropic
// members index at the data's pixels. A smaller array would be read or
// written past its end, so a mismatch is refused before anything changes.
#include "diffusion/CDiffusion.h"

#include "numeric/Errors.h"

void CDiffusion::checkShape(const CVector<float>& array, const CVector<float>& data) {
  if (array.size() != data.size()) throw ETensorIncompatibleSize(array.size(), 1, data.size(), 1);
}

void CDiffusion::checkShape(const CMatrix<float>& array, const CMatrix<float>& data) {
  if (array.xSize() != data.xSize() || array.ySize() != data.ySize())
    throw ETensorIncompatibleSize(array.xSize(), array.ySize(), data.xSize(), data.ySize());
}

void CDiffusion::checkShape(const CMatrix<float>& array, const CTensor<float>& data) {
  if (array.xSize() != data.xSize() || array.ySize() != data.ySize())
    throw ETensorIncompatibleSize(array.xSize(), array.ySize(), data.xSize(), data.ySize());
}

void CDiffusion::checkShape(const CTensor<float>& array, const CTensor<float>& data) {
  if (array.xSize() != data.xSize() || array.ySize() != data.ySize() || array.zSize() != data.zSize())
    throw ETensor4DIncompatibleSize(array.xSize(), array.ySize(), array.zSize(), data.xSize(), data.ySize(),
                                    data.zSize());
}

void CDiffusion::checkShape(const CTensor<float>& array, const CTensor4D<float>& data) {
  if (array.xSize() != data.xSize() || array.ySize() != data.ySize() || array.zSize() != data.zSize())
    throw ETensor4DIncompatibleSize(array.xSize(), array.ySize(), array.zSize(), data.xSize(), data.ySize(),
                                    data.zSize());
}
