/*
 * Builds ICC profiles with Little CMS, serializes them to bytes, and converts RGB pixels with
 * Little CMS to give the expected colors. Every profile builder ends in save_profile, which sizes
 * the buffer with a first call, fills it with a second and closes the handle. Callers must
 * therefore not use a handle after passing it in.
 */
#include "tests/support/icc_profiles.h"

#include <lcms2.h>

namespace fathomly::fixtures {

Bytes save_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // A null buffer makes Little CMS report only the size it needs, in `size`.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

Bytes srgb_profile() { return save_profile(cmsCreate_sRGBProfile()); }

Bytes wide_gamut_profile() {
  cmsCIExyY white;
  // The white point is derived from a 5003 K color temperature, and the primaries are given as xyY
  // chromaticities.
  cmsWhitePointFromTemp(&white, 5003);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // One 2.2 gamma curve serves all three channels.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

Bytes gray_profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

Bytes swapped_cmyk_profile() {
  // The profile is assembled tag by tag: version 4.3, output class, CMYK in, Lab as the connection
  // space, and its only transform table in the AToB0 tag.
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // A table with 5 grid points along each of the 4 inks and 3 outputs, filled by sampling through
  // an sRGB-to-Lab transform passed in as cargo.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        // Yellow ink lowers red, magenta lowers green, cyan lowers blue and black lowers all
        // three; c = 1 with the other inks at 0 gives RGB (1, 1, 0).
        const double rgb[3] = {(1 - y) * (1 - k), (1 - m) * (1 - k), (1 - c) * (1 - k)};
        cmsCIELab lab_value;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab_value, 1);
        cmsFloat2LabEncoded(out, &lab_value);
        return TRUE;
      },
      to_lab, 0);
  // The stored form (lutAtoBType) wants curves on both sides of the table.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Swapped inks");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsPipelineFree(pipeline);
  // The transform is deleted only here, after the sampler has used it through the cargo pointer.
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return save_profile(profile);
}

Image8 transform_with(const Bytes& icc, const Image8& rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  // Both sides are read as 3 samples per pixel, so `rgb` must carry 3 channels; one call converts
  // every pixel.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  Image8 result(rgb.width, rgb.height, 3);
  cmsDoTransform(t, rgb.data.data(), result.data.data(), static_cast<cmsUInt32Number>(rgb.pixel_count()));
  cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);
  return result;
}

}  // namespace fathomly::fixtures
