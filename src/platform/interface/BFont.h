// A font as a plain value: face (plain or bold), size in points and shear in
// degrees (90 upright, larger leans right). The display decides how to draw it.
#pragma once

class BFont {
 public:
  constexpr BFont() = default;
  constexpr BFont(bool bold, float size, float shear = 90.0f)
      : bold_(bold), size_(size), shear_(shear) {}
  // Copies the font pointed at, as in BFont font(be_bold_font).
  constexpr explicit BFont(const BFont* font) : BFont(*font) {}

  constexpr void SetSize(float points) { size_ = points; }
  constexpr void SetShear(float degrees) { shear_ = degrees; }
  constexpr float Size() const { return size_; }
  constexpr float Shear() const { return shear_; }
  constexpr bool IsBold() const { return bold_; }

  constexpr bool operator==(const BFont&) const = default;

 private:
  bool bold_ = false;
  float size_ = 12.0f;
  float shear_ = 90.0f;
};

// The two system fonts; they never change.
extern const BFont* const be_plain_font;
extern const BFont* const be_bold_font;
