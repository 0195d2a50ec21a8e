// Three-dimensional array stored plane after plane; z is the channel
// (an RGB image is xSize x ySize x 3, a flow field xSize x ySize x 2, u then v).
#ifndef NUMERIC_CTENSOR_H
#define NUMERIC_CTENSOR_H

#include <utility>

#include "numeric/ArrayBuffer.h"
#include "numeric/ArraySize.h"
#include "numeric/CMatrix.h"
#include "numeric/Errors.h"

#include <string>

class CByteObserver;
class CFolder;

// What a reader requires of an image from its header alone (readFromPPM):
// told the width, height and planes the header announces before any sample
// is read or any buffer allocated, it refuses the file by throwing, so that
// a file announcing a huge image costs nothing.
class CImageHeaderCheck {
public:
  virtual void check(int width, int height, int planes) const = 0;

protected:
  ~CImageHeaderCheck() = default;
};

template <class T>
class CTensor {
public:
  CTensor() : mXSize(0), mYSize(0), mZSize(0) {}
  CTensor(int xSize, int ySize, int zSize)
      : mXSize(xSize), mYSize(ySize), mZSize(zSize), mData(NArray::elementCount({xSize, ySize, zSize})) {}
  CTensor(int xSize, int ySize, int zSize, const T& value) : CTensor(xSize, ySize, zSize) { fill(value); }
  // A copy always owns a buffer, also a zero-length one.
  CTensor(const CTensor<T>& source)
      : mXSize(source.mXSize), mYSize(source.mYSize), mZSize(source.mZSize), mData(source.data(), source.size()) {}
  // Takes the source's buffer, which is left empty (sizes 0, no buffer).
  CTensor(CTensor<T>&& source) noexcept
      : mXSize(std::exchange(source.mXSize, 0)),
        mYSize(std::exchange(source.mYSize, 0)),
        mZSize(std::exchange(source.mZSize, 0)),
        mData(std::move(source.mData)) {}
  virtual ~CTensor() = default;

  // Always replaces the buffer; a source without buffer leaves an empty
  // target with sizes 0. The old buffer is freed first, so that the copy
  // can take its block again.
  CTensor<T>& operator=(const CTensor<T>& source) {
    if (this == &source) return *this;
    mData.reset();
    mXSize = mYSize = mZSize = 0;
    if (source.data() == nullptr) return *this;
    mData = NArray::Buffer<T>(source.data(), source.size());
    mXSize = source.mXSize;
    mYSize = source.mYSize;
    mZSize = source.mZSize;
    return *this;
  }
  // Takes the source's buffer, which is left empty; moving a tensor into
  // itself leaves it as it was.
  CTensor<T>& operator=(CTensor<T>&& source) noexcept {
    if (this == &source) return *this;
    mData = std::move(source.mData);
    mXSize = std::exchange(source.mXSize, 0);
    mYSize = std::exchange(source.mYSize, 0);
    mZSize = std::exchange(source.mZSize, 0);
    return *this;
  }

  void setSize(int xSize, int ySize, int zSize) {
    int count = NArray::elementCount({xSize, ySize, zSize});
    mData.reset();
    mXSize = mYSize = mZSize = 0;
    mData = NArray::Buffer<T>(count);
    mXSize = xSize;
    mYSize = ySize;
    mZSize = zSize;
  }

  void fill(const T& value) {
    int n = size();
    for (int i = 0; i < n; i++) mData[i] = value;
  }

  // Plane copies; the matrix must already have the tensor's xSize x ySize.
  void getMatrix(CMatrix<T>& result, int z) const {
    checkPlane(result);
    const T* plane = data() + mXSize * mYSize * z;
    int n = mXSize * mYSize;
    for (int i = 0; i < n; i++) result.data()[i] = plane[i];
  }
  void putMatrix(const CMatrix<T>& matrix, int z) {
    checkPlane(matrix);
    T* plane = data() + mXSize * mYSize * z;
    int n = mXSize * mYSize;
    for (int i = 0; i < n; i++) plane[i] = matrix.data()[i];
  }

  T& operator()(int x, int y, int z) { return mData[x + mXSize * (y + mYSize * z)]; }
  const T& operator()(int x, int y, int z) const { return mData[x + mXSize * (y + mYSize * z)]; }
  T& operator[](int i) { return mData[i]; }
  const T& operator[](int i) const { return mData[i]; }

  // Resampling of every channel in place to newXSize x newYSize (zSize is
  // kept), each channel with the bits of the matrix form, plane to plane
  // without copies through matrices. The weighted reduction takes one
  // weight matrix for all channels or weight plane z for channel z. Float
  // arrays only; defined in numeric/Resample.cpp.
  void downsample(int newXSize, int newYSize);
  void downsample(int newXSize, int newYSize, const CMatrix<float>& weights);
  void downsample(int newXSize, int newYSize, const CTensor<float>& weights);
  void upsampleBilinear(int newXSize, int newYSize);

  // Image files and colour, for float images (samples 0..255, planes R, G,
  // B); defined in numeric/ImageFile.cpp and numeric/ImageColour.cpp.
  // readFromPPM replaces sizes and buffer by an 8-bit binary PGM (one plane)
  // or PPM (three planes) and throws EInvalidFileFormat for a file it cannot
  // use, after a message naming it, leaving the tensor as it was; for a file
  // that is there but cannot be read it throws std::runtime_error instead,
  // whose message names the file and the reason. Given an
  // observer (numeric/RegularFile.h), it also hands it every byte of the
  // file, from the first to the last, as they are read: the bytes the image
  // was decoded from. Given a header check, it hands it the header's sizes
  // first; what the check throws leaves the tensor as it was too.
  // writeToPPM writes planes 0..2 as a binary PPM, replacing the file whole
  // (CAtomicFile), at a path or under a name in a folder (FileRule.h); it
  // returns false, after a message on stderr and with the file as it was,
  // when the tensor has fewer planes or the file cannot be written.
  void readFromPPM(const char* filename);
  void readFromPPM(const char* filename, CByteObserver& observer);
  void readFromPPM(const char* filename, CByteObserver* observer, const CImageHeaderCheck& check);
  bool writeToPPM(const char* filename) const;
  bool writeToPPM(const CFolder& folder, const std::string& name) const;
  // In place: planes 0..2 become 10 L*, 1.275 a* + 128, 1.275 b* + 128
  // (sRGB, D65). drawLine sets planes 0..2 on the line's pixels inside the
  // image, both ends included. Both throw std::invalid_argument for fewer
  // than three planes.
  void rgbToCielab();
  void drawLine(int x1, int y1, int x2, int y2, float c0, float c1, float c2);

  int xSize() const { return mXSize; }
  int ySize() const { return mYSize; }
  int zSize() const { return mZSize; }
  int size() const { return mXSize * mYSize * mZSize; }
  T* data() { return mData.get(); }
  const T* data() const { return mData.get(); }

protected:
  void checkPlane(const CMatrix<T>& matrix) const {
    if (matrix.xSize() != mXSize || matrix.ySize() != mYSize)
      throw ETensorIncompatibleSize(matrix.xSize(), matrix.ySize(), mXSize, mYSize);
  }

  int mXSize;
  int mYSize;
  int mZSize;
  NArray::Buffer<T> mData;
};

template <> void CTensor<float>::downsample(int newXSize, int newYSize);
template <> void CTensor<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights);
template <> void CTensor<float>::downsample(int newXSize, int newYSize, const CTensor<float>& weights);
template <> void CTensor<float>::upsampleBilinear(int newXSize, int newYSize);
template <> void CTensor<float>::readFromPPM(const char* filename);
template <> void CTensor<float>::readFromPPM(const char* filename, CByteObserver& observer);
template <>
void CTensor<float>::readFromPPM(const char* filename, CByteObserver* observer, const CImageHeaderCheck& check);
template <> bool CTensor<float>::writeToPPM(const char* filename) const;
template <> bool CTensor<float>::writeToPPM(const CFolder& folder, const std::string& name) const;
template <> void CTensor<float>::rgbToCielab();
template <> void CTensor<float>::drawLine(int x1, int y1, int x2, int y2, float c0, float c1, float c2);

#endif
