#include "analysis/vibration/Resonances.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "analysis/vibration/SeriesMath.h"
#include "recording/Errors.h"

namespace tiprex::analysis::vibration {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The peak search.
constexpr double kMinProminenceSigma = 6.0;
constexpr std::int64_t kMinPeakDistance = 25;  // revolutions between two peaks, at least
constexpr double kMinPeakWidth = 4.0;         // revolutions: the peak width the window is made of, at least
constexpr double kWindowWidths = 2.5;
constexpr double kWindowMargin = 10.0;        // revolutions
constexpr std::int64_t kEdgeRevolutions = 15;
constexpr std::int64_t kSlopeHalfWidth = 3;

// The SDOF fit.
constexpr double kZetaMin = 1e-4, kZetaMax = 0.3;
// A fitted ζ stands out of the noise when it is this many of its standard errors above zero.
constexpr double kZetaSignificance = 3;
constexpr int kZetaGrid = 32;
constexpr int kOmegaGridMin = 24, kOmegaGridMax = 200;
constexpr int kMinRowsOverParameters = 4;

constexpr double kPairTolerance = 0.06;       // relative speed difference of a run-up/run-down pair

// The median of angles that scatter little around one direction, taken on the branch of the
// first one: a blade arriving just around the tacho instant has angles near 0 and near 2π.
double AngleMedian(std::vector<double> v) {
  if (v.empty()) return kNaN;
  const double ref = v.front();
  for (double& a : v) a = ref + std::remainder(a - ref, kTwoPi);
  return MedianInPlace(v);
}

// The series with every gap bridged by a straight line between its present neighbours, and
// the nearest present value before the first and after the last; empty without any value.
std::vector<double> BridgeGaps(const float* s, std::int64_t n) {
  std::vector<double> out(static_cast<std::size_t>(n), kNaN);
  std::int64_t last = -1;
  for (std::int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(s[i])) continue;
    out[i] = s[i];
    if (last < 0) {
      for (std::int64_t j = 0; j < i; ++j) out[j] = s[i];
    } else {
      for (std::int64_t j = last + 1; j < i; ++j)
        out[j] = s[last] + (s[i] - s[last]) * static_cast<double>(j - last) / static_cast<double>(i - last);
    }
    last = i;
  }
  if (last < 0) return {};
  for (std::int64_t j = last + 1; j < n; ++j) out[j] = s[last];
  return out;
}

// Local maxima: the middle of every plateau higher than both neighbours (beyond the ends
// nothing counts as higher, so a run that ends on a rising flank has its last value a peak).
std::vector<std::int64_t> LocalMaxima(const std::vector<double>& e) {
  std::vector<std::int64_t> out;
  const auto n = static_cast<std::int64_t>(e.size());
  for (std::int64_t i0 = 0; i0 < n;) {
    std::int64_t i1 = i0;
    while (i1 + 1 < n && e[i1 + 1] == e[i0]) ++i1;
    const bool leftLower = i0 == 0 || e[i0 - 1] < e[i0];
    const bool rightLower = i1 == n - 1 || e[i1 + 1] < e[i0];
    if (leftLower && rightLower && n > 1) out.push_back((i0 + i1) / 2);
    i0 = i1 + 1;
  }
  return out;
}

// For every index the lowest value between it and the nearest strictly higher value on one
// side (or the end): a monotone stack, linear in the length.
std::vector<double> LowestBeforeHigher(const std::vector<double>& e, bool leftwards) {
  const auto n = static_cast<std::int64_t>(e.size());
  std::vector<double> out(e.size());
  struct Entry {
    double value, lowest;  // lowest: over the indices between the entry below and this one
  };
  std::vector<Entry> stack;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t i = leftwards ? k : n - 1 - k;
    double lowest = e[i];
    while (!stack.empty() && stack.back().value <= e[i]) {
      lowest = std::min(lowest, stack.back().lowest);
      stack.pop_back();
    }
    stack.push_back({e[i], lowest});
    out[i] = lowest;
  }
  return out;
}

// How far a peak stands above the higher of its two bases, the lowest values on each side
// before a higher one; a side without any lower value (an end) sets no base.
double TopographicProminence(double value, double leftBase, double rightBase) {
  double base = -kInf;
  if (leftBase < value) base = leftBase;
  if (rightBase < value) base = std::max(base, rightBase);
  return base == -kInf ? 0.0 : value - base;
}

// Full width of the peak at half its height, with linear interpolation at the crossings.
double HalfHeightWidth(const std::vector<double>& e, std::int64_t peak) {
  const double half = 0.5 * e[peak];
  const auto n = static_cast<std::int64_t>(e.size());
  double left = 0, right = static_cast<double>(n - 1);
  for (std::int64_t i = peak; i > 0; --i)
    if (e[i - 1] <= half) {
      left = static_cast<double>(i - 1) + (half - e[i - 1]) / (e[i] - e[i - 1]);
      break;
    }
  for (std::int64_t i = peak; i + 1 < n; ++i)
    if (e[i + 1] <= half) {
      right = static_cast<double>(i) + (e[i] - half) / (e[i] - e[i + 1]);
      break;
    }
  return right - left;
}

// The least-squares slope of the shaft speed around a revolution.
double SpeedSlope(const double* omega, std::int64_t n, std::int64_t at, std::int64_t halfWidth = kSlopeHalfWidth) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, cnt = 0;
  for (std::int64_t i = std::max<std::int64_t>(0, at - halfWidth); i <= std::min(n - 1, at + halfWidth); ++i) {
    if (!std::isfinite(omega[i])) continue;
    const double x = static_cast<double>(i - at);
    sx += x, sy += omega[i], sxx += x * x, sxy += x * omega[i], cnt += 1;
  }
  const double d = cnt * sxx - sx * sx;
  return d > 0 ? (cnt * sxy - sx * sy) / d : 0.0;
}

// --- one window's data ------------------------------------------------------------------

struct ProbeRows {
  int viewIndex = 0;               // probe index in the view
  double theta = kNaN;             // the probe's angle θ_p, rad
  std::vector<int> rev;            // window revolution of each present deflection
  std::vector<double> y;           // the deflection, µm
};

struct Window {
  std::vector<double> omega;       // per window revolution, rad/s
  double omegaCenter = kNaN, omegaMin = kNaN, omegaMax = kNaN;
  std::vector<ProbeRows> probes;   // the probes with enough present deflections
  std::size_t rows = 0;
};

Window CollectWindow(const BladeSeriesView& v, std::int64_t start, std::int64_t end) {
  Window w;
  const auto revs = static_cast<std::size_t>(end - start + 1);
  w.omega.assign(v.omega + start, v.omega + end + 1);
  std::vector<double> speeds;
  speeds.reserve(revs);
  for (double o : w.omega)
    if (std::isfinite(o)) speeds.push_back(o);
  if (speeds.empty()) return w;
  const auto [lo, hi] = std::minmax_element(speeds.begin(), speeds.end());
  w.omegaMin = *lo;
  w.omegaMax = *hi;
  w.omegaCenter = MedianInPlace(speeds);
  for (std::size_t p = 0; p < v.zeroed.size(); ++p) {
    if (!v.zeroed[p]) continue;
    ProbeRows pr;
    pr.viewIndex = static_cast<int>(p);
    std::vector<double> angles;
    for (std::size_t k = 0; k < revs; ++k) {
      const double x = v.zeroed[p][start + static_cast<std::int64_t>(k)];
      if (!std::isfinite(x) || !std::isfinite(w.omega[k])) continue;
      pr.rev.push_back(static_cast<int>(k));
      pr.y.push_back(x);
      const double a = p < v.aoa.size() && v.aoa[p] ? v.aoa[p][start + static_cast<std::int64_t>(k)] : kNaN;
      if (std::isfinite(a)) angles.push_back(a);
    }
    // θ_p is the run's reference angle of the blade at the probe. The median arrival angle
    // of the window carries the blade's own deflection there (up to half a degree at a
    // strong crossing) and biased f_n, ζ and δ_st beyond their errors; a common shift of
    // every θ_p only turns Q.
    pr.theta = p < v.zero.size() && std::isfinite(v.zero[p]) ? v.zero[p] : AngleMedian(std::move(angles));
    // An offset and a slope per probe: a probe needs more than two values to tell anything.
    if (pr.rev.size() < 3 || !std::isfinite(pr.theta)) continue;
    w.rows += pr.rev.size();
    w.probes.push_back(std::move(pr));
  }
  return w;
}

// --- engine order from the circumferential Fourier fit ----------------------------------

// Residual of the joint least-squares fit y_{p,n} = a_p + A_n·sin(EO·θ_p) + B_n·cos(EO·θ_p)
// over the window's revolutions with at least three probes present. For fixed offsets the
// per-revolution fit is the projection out of the plane, so the offsets solve the P×P
// system Σ M_n a = Σ M_n y_n (M_n the projector off the plane); the offsets within the
// plane are not identifiable and the pseudo-inverse leaves them out.
double CffResidual(const Window& w, int eo) {
  const auto P = static_cast<int>(w.probes.size());
  const std::size_t revs = w.omega.size();
  // Deflections as a revolution × probe table.
  Eigen::MatrixXd y = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(revs), P, kNaN);
  for (int p = 0; p < P; ++p)
    for (std::size_t j = 0; j < w.probes[p].rev.size(); ++j) y(w.probes[p].rev[j], p) = w.probes[p].y[j];
  Eigen::MatrixXd g = Eigen::MatrixXd::Zero(P, P);
  Eigen::VectorXd h = Eigen::VectorXd::Zero(P);
  double yy = 0;
  int used = 0;
  std::vector<int> present;
  for (std::size_t k = 0; k < revs; ++k) {
    present.clear();
    for (int p = 0; p < P; ++p)
      if (std::isfinite(y(static_cast<Eigen::Index>(k), p))) present.push_back(p);
    const auto m = static_cast<Eigen::Index>(present.size());
    if (m < 3) continue;
    Eigen::VectorXd s(m), c(m), yk(m);
    for (Eigen::Index i = 0; i < m; ++i) {
      const double th = eo * w.probes[present[i]].theta;
      s(i) = std::sin(th), c(i) = std::cos(th);
      yk(i) = y(static_cast<Eigen::Index>(k), present[i]);
    }
    // Orthonormal basis of the plane (a line when the probes see the order in phase or anti-phase).
    Eigen::MatrixXd proj = Eigen::MatrixXd::Identity(m, m);
    const double eps = 1e-9 * std::sqrt(static_cast<double>(m));
    Eigen::VectorXd q1 = s, q2 = c;
    if (q1.norm() < c.norm()) std::swap(q1, q2);
    if (q1.norm() > eps) {
      q1.normalize();
      proj -= q1 * q1.transpose();
      q2 -= q1 * q1.dot(q2);
      if (q2.norm() > eps) {
        q2.normalize();
        proj -= q2 * q2.transpose();
      }
    }
    const Eigen::VectorXd my = proj * yk;
    for (Eigen::Index i = 0; i < m; ++i) {
      h(present[i]) += my(i);
      for (Eigen::Index j = 0; j < m; ++j) g(present[i], present[j]) += proj(i, j);
    }
    yy += yk.dot(my);
    ++used;
  }
  if (used == 0) return kNaN;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(g);
  const Eigen::VectorXd& ev = es.eigenvalues();
  const double cut = 1e-10 * std::max(ev.cwiseAbs().maxCoeff(), 1e-300);
  const Eigen::VectorXd ut = es.eigenvectors().transpose() * h;
  double explained = 0;
  for (Eigen::Index i = 0; i < ev.size(); ++i)
    if (ev(i) > cut) explained += ut(i) * ut(i) / ev(i);
  return std::max(0.0, yy - explained);
}

// --- the SDOF fit ---------------------------------------------------------------------------

// Parameters: [ω_n, ln ζ, Re Q, Im Q, a_0, b_0, a_1, b_1, ...].
struct SdofProblem {
  const Window* w = nullptr;
  int eo = 1;
  std::vector<Complex> rot;       // e^{i·EO·θ_p}
  double omegaLo = 0, omegaHi = 0;  // bounds of ω_n, rad/s
};

struct SdofFit {
  bool ok = false;
  Eigen::VectorXd par;
  double rss = kInf;
  int dof = 0;
  double omegaNSe = kNaN, zetaSe = kNaN, deltaSe = kNaN;
  double omegaLo = 0, omegaHi = 0;  // the search range of ω_n, rad/s (the window's EO·Ω)

  // The fitted resonance lies inside what the window saw: ζ off both bounds of its search,
  // and the half-power band ω_n(1 ± ζ) within the window's EO·Ω range (so ω_n is off its
  // bounds too). The window is the peak ± five of its half widths, so a resonance that made
  // the peak has its band well inside; a fit beyond that explains a hump by a resonance the
  // sweep never crossed.
  bool Resolved() const {
    if (!ok) return false;
    const double omegaN = par(0), logZeta = par(1), zeta = std::exp(logZeta);
    return logZeta > std::log(kZetaMin) && logZeta < std::log(kZetaMax) && omegaN * (1 - zeta) > omegaLo &&
           omegaN * (1 + zeta) < omegaHi;
  }
  // ζ stands out of its own error (a NaN error, from a singular fit, does not).
  bool Significant() const { return kZetaSignificance * zetaSe < std::exp(par(1)); }
};

// H(ω) = 1/(1 − r² + 2iζr), r = ω/ω_n; the reciprocal written out (the library's complex
// division guards against overflow that cannot happen here, at several times the cost).
Complex Frf(double omega, double omegaN, double zeta) {
  const double r = omega / omegaN;
  const double re = 1 - r * r, im = 2 * zeta * r;
  const double d = re * re + im * im;
  return {re / d, -im / d};
}

// Residuals (data − model) and, if asked, the Jacobian of the model.
void Evaluate(const SdofProblem& pr, const Eigen::VectorXd& par, Eigen::VectorXd& res, Eigen::MatrixXd* jac) {
  const Window& w = *pr.w;
  const double omegaN = par(0), zeta = std::exp(par(1));
  const Complex q(par(2), par(3));
  res.resize(static_cast<Eigen::Index>(w.rows));
  if (jac) jac->setZero(static_cast<Eigen::Index>(w.rows), par.size());
  Eigen::Index row = 0;
  for (std::size_t p = 0; p < w.probes.size(); ++p) {
    const ProbeRows& pr_ = w.probes[p];
    const Complex qz = q * pr.rot[p];
    const double a = par(4 + 2 * static_cast<Eigen::Index>(p)), b = par(5 + 2 * static_cast<Eigen::Index>(p));
    for (std::size_t j = 0; j < pr_.rev.size(); ++j, ++row) {
      const double om = w.omega[static_cast<std::size_t>(pr_.rev[j])];
      const double d = om - w.omegaCenter;
      const double r = pr.eo * om / omegaN;
      const Complex h = Frf(pr.eo * om, omegaN, zeta);
      res(row) = pr_.y[j] - ((qz * h).real() + a + b * d);
      if (!jac) continue;
      const Complex h2 = h * h;
      const Complex dhdw = -h2 * Complex(2 * r * r, -2 * zeta * r) / omegaN;
      const Complex dhdl = -h2 * Complex(0, 2 * r * zeta);
      (*jac)(row, 0) = (qz * dhdw).real();
      (*jac)(row, 1) = (qz * dhdl).real();
      const Complex zh = pr.rot[p] * h;
      (*jac)(row, 2) = zh.real();
      (*jac)(row, 3) = -zh.imag();
      (*jac)(row, 4 + 2 * static_cast<Eigen::Index>(p)) = 1;
      (*jac)(row, 5 + 2 * static_cast<Eigen::Index>(p)) = d;
    }
  }
}

// Variable projection over the grid: for given (ω_n, ζ) every other parameter enters
// linearly. Per probe the offset and slope are projected out once (an orthonormal pair
// over the probe's present revolutions), so each grid point costs one pass over the rows.
class ProjectedResidual {
 public:
  explicit ProjectedResidual(const SdofProblem& pr) : pr_(pr) {
    const Window& w = *pr.w;
    for (const ProbeRows& p : w.probes) {
      Basis b;
      const auto m = p.rev.size();
      b.e1.assign(m, 1.0 / std::sqrt(static_cast<double>(m)));
      b.e2.resize(m);
      double mean = 0;
      for (int k : p.rev) mean += w.omega[static_cast<std::size_t>(k)] - w.omegaCenter;
      mean /= static_cast<double>(m);
      double norm = 0;
      for (std::size_t j = 0; j < m; ++j) {
        b.e2[j] = w.omega[static_cast<std::size_t>(p.rev[j])] - w.omegaCenter - mean;
        norm += b.e2[j] * b.e2[j];
      }
      norm = std::sqrt(norm);
      for (double& e : b.e2) e = norm > 1e-12 * (1 + std::abs(w.omegaCenter)) ? e / norm : 0.0;
      double s1 = 0, s2 = 0;
      for (std::size_t j = 0; j < m; ++j) s1 += b.e1[j] * p.y[j], s2 += b.e2[j] * p.y[j];
      b.y.resize(m);
      for (std::size_t j = 0; j < m; ++j) {
        b.y[j] = p.y[j] - s1 * b.e1[j] - s2 * b.e2[j];
        yy_ += b.y[j] * b.y[j];
      }
      basis_.push_back(std::move(b));
    }
    hr_.resize(w.omega.size());
    hi_.resize(w.omega.size());
  }

  // The residual sum of squares at (ω_n, ζ) with the best linear parameters; Q on request.
  double operator()(double omegaN, double zeta, Complex* qOut = nullptr) {
    const Window& w = *pr_.w;
    for (std::size_t k = 0; k < w.omega.size(); ++k) {
      const Complex h = Frf(pr_.eo * w.omega[k], omegaN, zeta);
      hr_[k] = h.real(), hi_[k] = h.imag();
    }
    double uu = 0, vv = 0, uv = 0, uy = 0, vy = 0;
    for (std::size_t p = 0; p < w.probes.size(); ++p) {
      const ProbeRows& rows = w.probes[p];
      const Basis& b = basis_[p];
      double srr = 0, sri = 0, sii = 0, sry = 0, siy = 0, e1r = 0, e1i = 0, e2r = 0, e2i = 0;
      for (std::size_t j = 0; j < rows.rev.size(); ++j) {
        const double hr = hr_[static_cast<std::size_t>(rows.rev[j])], hi = hi_[static_cast<std::size_t>(rows.rev[j])];
        srr += hr * hr, sri += hr * hi, sii += hi * hi;
        sry += hr * b.y[j], siy += hi * b.y[j];
        e1r += b.e1[j] * hr, e1i += b.e1[j] * hi, e2r += b.e2[j] * hr, e2i += b.e2[j] * hi;
      }
      const double arr = srr - e1r * e1r - e2r * e2r;
      const double ari = sri - e1r * e1i - e2r * e2i;
      const double aii = sii - e1i * e1i - e2i * e2i;
      // Columns of Re Q and Im Q for this probe: Re(H·z) and −Im(H·z).
      const double c = pr_.rot[p].real(), s = pr_.rot[p].imag();
      uu += c * c * arr - 2 * c * s * ari + s * s * aii;
      vv += s * s * arr + 2 * c * s * ari + c * c * aii;
      uv += -c * s * (arr - aii) - (c * c - s * s) * ari;
      uy += c * sry - s * siy;
      vy += -(s * sry + c * siy);
    }
    const double det = uu * vv - uv * uv;
    if (!(det > 1e-14 * std::max(uu * vv, 1e-300))) {
      if (qOut) *qOut = 0;
      return yy_;
    }
    const double qr = (vv * uy - uv * vy) / det, qi = (uu * vy - uv * uy) / det;
    if (qOut) *qOut = Complex(qr, qi);
    return std::max(0.0, yy_ - (qr * uy + qi * vy));
  }

 private:
  struct Basis {
    std::vector<double> e1, e2, y;  // e1, e2 orthonormal over the probe's rows; y with them removed
  };
  const SdofProblem& pr_;
  std::vector<Basis> basis_;
  std::vector<double> hr_, hi_;
  double yy_ = 0;
};

// Offsets and slopes for given ω_n, ζ and Q: the per-probe line through what the resonance leaves.
void FillLinear(const SdofProblem& pr, Eigen::VectorXd& par) {
  const Window& w = *pr.w;
  const Complex q(par(2), par(3));
  const double zeta = std::exp(par(1));
  for (std::size_t p = 0; p < w.probes.size(); ++p) {
    const ProbeRows& rows = w.probes[p];
    double s0 = 0, s1 = 0, s11 = 0, sy = 0, s1y = 0;
    for (std::size_t j = 0; j < rows.rev.size(); ++j) {
      const double om = w.omega[static_cast<std::size_t>(rows.rev[j])];
      const double d = om - w.omegaCenter;
      const double r = rows.y[j] - (q * pr.rot[p] * Frf(pr.eo * om, par(0), zeta)).real();
      s0 += 1, s1 += d, s11 += d * d, sy += r, s1y += d * r;
    }
    const double det = s0 * s11 - s1 * s1;
    double a = sy / s0, b = 0;
    if (det > 1e-12 * s0 * std::max(s11, 1e-300)) {
      b = (s0 * s1y - s1 * sy) / det;
      a = (sy - b * s1) / s0;
    }
    par(4 + 2 * static_cast<Eigen::Index>(p)) = a;
    par(5 + 2 * static_cast<Eigen::Index>(p)) = b;
  }
}

// Levenberg–Marquardt on all parameters from the grid's best point, ω_n and ζ held in their
// bounds; then the linearised covariance s²·(JᵀJ)⁻¹ at the optimum.
void Refine(const SdofProblem& pr, SdofFit& fit) {
  const double lzMin = std::log(kZetaMin), lzMax = std::log(kZetaMax);
  auto clampPar = [&](Eigen::VectorXd& p) {
    p(0) = std::clamp(p(0), pr.omegaLo, pr.omegaHi);
    p(1) = std::clamp(p(1), lzMin, lzMax);
  };
  Eigen::VectorXd res, trialRes;
  Eigen::MatrixXd jac;
  Evaluate(pr, fit.par, res, &jac);
  fit.rss = res.squaredNorm();
  double lambda = 1e-3;
  for (int iter = 0; iter < 200; ++iter) {
    const Eigen::MatrixXd a = jac.transpose() * jac;
    const Eigen::VectorXd g = jac.transpose() * res;
    bool accepted = false;
    double gain = 0;
    // A parameter the data do not reach (the slope of a probe seen at one speed) is damped
    // against a floor, so that its step stays zero instead of undefined.
    const double floor = 1e-12 * std::max(a.diagonal().maxCoeff(), 1e-300);
    while (lambda < 1e12) {
      Eigen::MatrixXd damped = a;
      for (Eigen::Index i = 0; i < a.rows(); ++i) damped(i, i) += lambda * std::max(a(i, i), floor);
      Eigen::VectorXd step = damped.ldlt().solve(g);
      // ω_n or ζ on its bound with the step pushing it out is held there and the step of the
      // others solved without it: clamped after the fact, the others would keep their share
      // of the move it cannot make, and the iteration would stall short of the minimum along
      // the bound (seen: ζ half a standard error off, with ω_n on the window's edge).
      Eigen::VectorXd rhs = g;
      for (int pass = 0; pass < 2; ++pass) {
        bool held = false;
        for (Eigen::Index i = 0; i < 2; ++i) {
          const double lo = i == 0 ? pr.omegaLo : lzMin, hi = i == 0 ? pr.omegaHi : lzMax;
          if (rhs(i) != 0 && ((fit.par(i) <= lo && step(i) < 0) || (fit.par(i) >= hi && step(i) > 0))) {
            damped.row(i).setZero();
            damped.col(i).setZero();
            damped(i, i) = 1;
            rhs(i) = 0;
            held = true;
          }
        }
        if (!held) break;
        step = damped.ldlt().solve(rhs);
      }
      Eigen::VectorXd trial = fit.par + step;
      clampPar(trial);
      Evaluate(pr, trial, trialRes, nullptr);
      const double rss = trialRes.squaredNorm();
      if (std::isfinite(rss) && rss < fit.rss) {
        gain = fit.rss - rss;
        fit.par = trial;
        fit.rss = rss;
        lambda = std::max(lambda / 3, 1e-12);
        accepted = true;
        break;
      }
      lambda *= 4;
    }
    if (!accepted) break;
    Evaluate(pr, fit.par, res, &jac);
    if (gain <= 1e-13 * fit.rss) break;
  }
  Evaluate(pr, fit.par, res, &jac);
  const Eigen::Index k = fit.par.size();
  fit.dof = static_cast<int>(res.size() - k);
  // Columns scaled to unit length so that the inverse does not suffer from the mixed units.
  Eigen::VectorXd scale = jac.colwise().norm().transpose();
  for (Eigen::Index i = 0; i < k; ++i) scale(i) = scale(i) > 0 ? scale(i) : 1.0;
  const Eigen::MatrixXd js = jac * scale.cwiseInverse().asDiagonal();
  const Eigen::MatrixXd info = js.transpose() * js;
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(info);
  const Eigen::MatrixXd cov = scale.cwiseInverse().asDiagonal() * cod.pseudoInverse() * scale.cwiseInverse().asDiagonal() *
                              (fit.rss / std::max(fit.dof, 1));
  fit.omegaNSe = std::sqrt(std::max(cov(0, 0), 0.0));
  fit.zetaSe = std::exp(fit.par(1)) * std::sqrt(std::max(cov(1, 1), 0.0));
  const double qAbs = std::hypot(fit.par(2), fit.par(3));
  if (qAbs > 0) {
    Eigen::Vector2d grad(fit.par(2) / qAbs, fit.par(3) / qAbs);
    fit.deltaSe = std::sqrt(std::max(grad.dot(cov.block<2, 2>(2, 2) * grad), 0.0));
  }
}

// The grid of the variable projection: ω_n about one point per revolution of the window
// (the data's own resolution of the speed), ζ log-spaced; a coarse one screens the orders.
struct Grid {
  int omegaMin, omegaMax, zeta;
};
constexpr Grid kFineGrid{kOmegaGridMin, kOmegaGridMax, kZetaGrid};
constexpr Grid kScreenGrid{16, 64, 12};
constexpr int kScreenedOrders = 3;
// Orders whose circumferential residual lies within this factor of the best one's are tied:
// the SDOF fit ranks them.
constexpr double kCffTie = kUnclearEoRatio;

SdofFit FitSdof(const Window& w, int eo, const Grid& grid = kFineGrid) {
  SdofFit fit;
  const auto P = static_cast<Eigen::Index>(w.probes.size());
  const Eigen::Index k = 4 + 2 * P;
  if (P == 0 || static_cast<Eigen::Index>(w.rows) < k + kMinRowsOverParameters) return fit;
  if (!(w.omegaMax - w.omegaMin > 1e-9 * w.omegaMax)) return fit;  // constant speed: no sweep to fit
  SdofProblem pr;
  pr.w = &w;
  pr.eo = eo;
  for (const ProbeRows& p : w.probes) pr.rot.push_back(std::polar(1.0, eo * p.theta));
  pr.omegaLo = eo * w.omegaMin;
  pr.omegaHi = eo * w.omegaMax;

  ProjectedResidual vp(pr);
  const int nOmega = std::clamp(static_cast<int>(w.omega.size()), grid.omegaMin, grid.omegaMax);
  double best = kInf, bestOmega = pr.omegaLo, bestZeta = kZetaMin;
  for (int i = 0; i < nOmega; ++i) {
    const double omegaN = pr.omegaLo + (pr.omegaHi - pr.omegaLo) * i / (nOmega - 1);
    for (int j = 0; j < grid.zeta; ++j) {
      const double zeta = kZetaMin * std::pow(kZetaMax / kZetaMin, static_cast<double>(j) / (grid.zeta - 1));
      const double rss = vp(omegaN, zeta);
      if (rss < best) best = rss, bestOmega = omegaN, bestZeta = zeta;
    }
  }
  Complex q;
  vp(bestOmega, bestZeta, &q);
  fit.par = Eigen::VectorXd::Zero(k);
  fit.par(0) = bestOmega;
  fit.par(1) = std::log(bestZeta);
  fit.par(2) = q.real();
  fit.par(3) = q.imag();
  FillLinear(pr, fit.par);
  Refine(pr, fit);
  fit.ok = std::isfinite(fit.rss) && fit.dof > 0 && fit.par.allFinite();
  fit.omegaLo = pr.omegaLo;
  fit.omegaHi = pr.omegaHi;
  return fit;
}

void StoreFit(const BladeSeriesView& v, const Window& w, const SdofFit& fit, bool orderDomain, Resonance& r) {
  const std::size_t P = v.zeroed.size();
  r.omegaCenter = w.omegaCenter;
  r.probeTheta.assign(P, kNaN);
  r.offsetA.assign(P, kNaN);
  r.slopeB.assign(P, kNaN);
  for (std::size_t p = 0; p < w.probes.size(); ++p) {
    const auto i = static_cast<std::size_t>(w.probes[p].viewIndex);
    r.probeTheta[i] = w.probes[p].theta;
    r.offsetA[i] = fit.par(4 + 2 * static_cast<Eigen::Index>(p));
    r.slopeB[i] = fit.par(5 + 2 * static_cast<Eigen::Index>(p));
  }
  const double omegaN = fit.par(0), zeta = std::exp(fit.par(1));
  r.qRe = fit.par(2);
  r.qIm = fit.par(3);
  if (orderDomain) {
    r.resonanceRpm = omegaN * 60 / kTwoPi;
    r.resonanceRpmSe = fit.omegaNSe * 60 / kTwoPi;
  } else {
    r.fnHz = omegaN / kTwoPi;
    r.fnSeHz = fit.omegaNSe / kTwoPi;
  }
  r.zeta = zeta;
  r.zetaSe = fit.zetaSe;
  r.deltaStUm = std::hypot(r.qRe, r.qIm);
  r.deltaStSeUm = fit.deltaSe;
  r.amplitudeUm = r.deltaStUm / (2 * zeta * std::sqrt(1 - zeta * zeta));
  r.residualRmsUm = std::sqrt(fit.rss / static_cast<double>(w.rows));
}

// A fit's numbers go to the resonance only when it is resolved; an unresolved one is said
// so, and its numbers (which the window cannot tell) are left out. A resolved fit whose ζ
// does not stand out of its error keeps its numbers but is said to be uncertain.
void Store(const BladeSeriesView& v, const Window& w, const SdofFit& fit, bool orderDomain, Resonance& r) {
  if (!fit.ok) return;
  if (!fit.Resolved()) {
    r.fit = FitState::Unresolved;
    return;
  }
  StoreFit(v, w, fit, orderDomain, r);
  r.fit = fit.Significant() ? FitState::Ok : FitState::Uncertain;
}

// Engine order and SDOF fit of one window.
void FitWindow(const BladeSeriesView& v, const ResonanceOptions& o, Resonance& r) {
  const Window w = CollectWindow(v, r.revStart, r.revEnd);
  const std::size_t P = w.probes.size();
  if (P == 0) return;
  if (P == 1) {
    // One probe cannot tell the order: the fit runs in the order domain, where ω_n is the
    // shaft speed of the resonance.
    Store(v, w, FitSdof(w, 1), true, r);
    return;
  }
  // Ranking of the orders: the best and the ratio of its residual to the second best.
  double first = kInf, second = kInf;
  int bestEo = 0, fittedEo = 0;
  SdofFit bestFit;
  auto rank = [&](int eo, double residual) {
    if (!std::isfinite(residual)) return false;
    if (residual < first) {
      second = first, first = residual, bestEo = eo;
      return true;
    }
    second = std::min(second, residual);
    return false;
  };
  // The orders the SDOF fit ranks: all of them with two probes, the ones the circumferential
  // fit cannot tell apart with three or more.
  std::vector<int> bySdof;
  if (P >= 3) {
    std::vector<std::pair<int, double>> cff;
    for (int eo = o.eoMin; eo <= o.eoMax; ++eo) {
      const double residual = CffResidual(w, eo);
      cff.emplace_back(eo, residual);
      rank(eo, residual);
    }
    r.eoMethod = EoMethod::Cff;
    // Probes that see several orders alike (two of them half a turn apart see every even
    // order in phase) leave those orders with the same residual: the ratio says so, and the
    // circumferential fit alone would pick one of them by rounding. The SDOF fit tells them
    // apart by how the response moves with speed, so it ranks the orders within the tie.
    if (bestEo != 0)
      for (const auto& [eo, residual] : cff)
        if (std::isfinite(residual) && residual * kCffTie <= first) bySdof.push_back(eo);
    if (bySdof.size() < 2) bySdof.clear();
  } else {
    for (int eo = o.eoMin; eo <= o.eoMax; ++eo) bySdof.push_back(eo);
  }
  const double cffFirst = first, cffSecond = second;
  const int cffBest = bestEo;
  if (!bySdof.empty()) {
    first = second = kInf;
    bestEo = 0;
    // Every order is screened on a coarse grid; the few best are fitted in full and ranked
    // with the screened residuals of the rest.
    std::vector<std::pair<double, int>> screened;
    for (int eo : bySdof) {
      const SdofFit fit = FitSdof(w, eo, kScreenGrid);
      if (fit.ok) screened.emplace_back(fit.rss, eo);
    }
    std::sort(screened.begin(), screened.end());
    for (std::size_t i = 0; i < screened.size(); ++i) {
      if (i >= static_cast<std::size_t>(kScreenedOrders)) {
        rank(screened[i].second, screened[i].first);
        continue;
      }
      SdofFit fit = FitSdof(w, screened[i].second);
      if (fit.ok && rank(screened[i].second, fit.rss)) {
        bestFit = std::move(fit);
        fittedEo = screened[i].second;
      }
    }
    r.eoMethod = EoMethod::Sdof;
    if (bestEo == 0 && P >= 3) {  // no order of the tie could be fitted: the circumferential pick stands
      first = cffFirst, second = cffSecond, bestEo = cffBest;
      r.eoMethod = EoMethod::Cff;
    }
  }
  if (bestEo == 0) {
    r.eoMethod = EoMethod::None;
    return;
  }
  r.eo = bestEo;
  r.eoRatio = std::isfinite(second) && second > 0 ? first / second : kNaN;
  if (fittedEo != bestEo) bestFit = FitSdof(w, bestEo);
  Store(v, w, bestFit, false, r);
}

// The per-revolution peak-to-peak when the view does not carry it: the spread of the
// filtered deflections across the probes (one probe: the absolute value), present only
// where every probe that saw the blade at all has its value, as the chain takes it.
std::vector<float> PeakToPeak(const BladeSeriesView& v) {
  const auto n = static_cast<std::size_t>(v.revolutions);
  const std::size_t probes = v.filtered.size();
  // The series side by side, a probe without one as gaps, as the chain holds them.
  std::vector<float> f(probes * n, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t p = 0; p < probes; ++p)
    if (v.filtered[p]) std::copy(v.filtered[p], v.filtered[p] + n, f.begin() + static_cast<std::ptrdiff_t>(p * n));
  std::vector<float> out(n);
  if (probes > 0) vibration::PeakToPeak(f.data(), probes, n, out.data(), ProbesWithValues(f.data(), probes, n));
  else std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
  return out;
}

// The natural frequency of a fit in its own domain (the order domain for a single probe).
double FittedFrequency(const Resonance& r) {
  return r.eo > 0 ? r.fnHz : r.resonanceRpm / 60;
}

// The amplitude |Q·H| of a fitted resonance at shaft speed omega, µm.
double ResponseAmplitude(const Resonance& r, double omega) {
  const int eo = r.eo > 0 ? r.eo : 1;
  const double omegaN = r.eo > 0 ? kTwoPi * r.fnHz : r.resonanceRpm * kTwoPi / 60;
  return std::hypot(r.qRe, r.qIm) * std::abs(Frf(eo * omega, omegaN, r.zeta));
}

// A weaker peak whose window overlaps a stronger fitted one of the same run direction is the
// same crossing seen twice (the second hump of the peak-to-peak) when the weaker fit finds
// the same order and mode within the half-power bandwidth, or its fit's resonance lies
// nearer the stronger peak than its own, or, without a fit of its own, when the stronger
// fit's response there reaches half the weaker peak-to-peak. The weaker is dropped. (A
// weaker peak with a resolved fit of another mode near its own peak is another crossing,
// however much of the stronger one's tail it stands on.)
std::vector<Resonance> DropEchoes(std::vector<Resonance> found, const std::vector<bool>& rising) {
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return found[a].prominenceSigma > found[b].prominenceSigma; });
  std::vector<bool> drop(found.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Resonance& strong = found[order[i]];
    const double f = FittedFrequency(strong);
    if (drop[order[i]] || !std::isfinite(f) || !std::isfinite(strong.zeta)) continue;
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const Resonance& weak = found[order[j]];
      const bool overlap = weak.revStart <= strong.revEnd && strong.revStart <= weak.revEnd;
      // (The run's direction over each peak's whole window: on a slow sweep the few
      // revolutions the reported direction is taken over hold more speed noise than slope.)
      if (!overlap || weak.edge || rising[order[j]] != rising[order[i]]) continue;
      const bool sameMode = weak.eo == strong.eo && std::abs(FittedFrequency(weak) - f) <= 2 * strong.zeta * f;
      // A weaker peak with a fit of its own is a crossing of its own unless that fit's
      // resonance lies nearer the stronger peak than its own (it fitted the stronger
      // crossing's flank). One without a fit is a hump when the stronger fit's response
      // there reaches half its peak-to-peak.
      const double own = FittedFrequency(weak);
      const bool fitted = std::isfinite(own) && std::isfinite(weak.zeta) && weak.fit != FitState::Unresolved;
      const double at = own * 60 / (weak.eo > 0 ? weak.eo : 1);
      const bool explained = fitted ? std::abs(at - strong.rpm) < std::abs(at - weak.rpm)
                                    : ResponseAmplitude(strong, weak.rpm * kTwoPi / 60) >= 0.5 * weak.pkpkUm;
      if (sameMode || explained) drop[order[j]] = true;
    }
  }
  // A peak without a fit of its own (its model's resonance lay beyond the window's speeds)
  // that a fitted crossing of the same direction overlapping it explains is a hump of that
  // crossing, whichever stands higher: a single probe's |x| peaks near the half-power
  // speeds, and the higher hump, unresolved, would stand beside the fitted one as a second
  // resonance without numbers.
  for (std::size_t u = 0; u < found.size(); ++u) {
    const Resonance& loose = found[u];
    if (drop[u] || loose.edge || std::isfinite(FittedFrequency(loose))) continue;
    for (std::size_t f = 0; f < found.size(); ++f) {
      const Resonance& fit = found[f];
      if (f == u || drop[f] || !std::isfinite(FittedFrequency(fit)) || !std::isfinite(fit.zeta)) continue;
      const bool overlap = loose.revStart <= fit.revEnd && fit.revStart <= loose.revEnd;
      if (overlap && rising[u] == rising[f] && ResponseAmplitude(fit, loose.rpm * kTwoPi / 60) >= 0.5 * loose.pkpkUm) {
        drop[u] = true;
        break;
      }
    }
  }
  std::vector<Resonance> kept;
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(found[i]));
  return kept;
}

}  // namespace

double EvaluateSdof(const Resonance& r, std::size_t p, double omega) {
  if (p >= r.probeTheta.size() || p >= r.offsetA.size() || p >= r.slopeB.size()) return kNaN;
  int eo = r.eo;
  double omegaN = kTwoPi * r.fnHz;
  if (eo <= 0 || !std::isfinite(omegaN)) {  // the order domain of a single probe
    eo = 1;
    omegaN = r.resonanceRpm * kTwoPi / 60;
  }
  const Complex h = Frf(eo * omega, omegaN, r.zeta);
  const Complex x = Complex(r.qRe, r.qIm) * h * std::polar(1.0, eo * r.probeTheta[p]);
  return x.real() + r.offsetA[p] + r.slopeB[p] * (omega - r.omegaCenter);
}

void CheckMedianRevs(int revs) {
  if (revs < 3 || revs > kMaxMedianRevs || revs % 2 == 0)
    throw recording::RangeError("окно медианы " + std::to_string(revs) + " оборотов: нужно нечётное число от 3 до " +
                                std::to_string(kMaxMedianRevs));
}

std::vector<Resonance> FindResonances(const BladeSeriesView& blade, const ResonanceOptions& options,
                                      recording::ProgressSink& progress) {
  if (options.eoMin < 1 || options.eoMax < options.eoMin)
    throw recording::RangeError("порядки возбуждения заданы неверно: " + std::to_string(options.eoMin) + ":" +
                                std::to_string(options.eoMax));
  CheckMedianRevs(options.medianRevs);
  const std::int64_t n = blade.revolutions;
  if (n <= 0 || !blade.omega) return {};
  std::vector<float> own;
  const float* pkpk = blade.pkpk;
  if (!pkpk) {
    own = PeakToPeak(blade);
    pkpk = own.data();
  }
  const std::vector<double> bridged = BridgeGaps(pkpk, n);
  if (bridged.empty()) return {};
  const std::vector<double> median = RunningMedian(bridged, options.medianRevs / 2);
  std::vector<double> excess(bridged.size());
  for (std::size_t i = 0; i < excess.size(); ++i) excess[i] = bridged[i] - median[i];

  // Robust noise of the excess, from the revolutions that have a value, but not from those
  // whose value is its own window's median: their excess is 0 by construction and says
  // nothing of the noise. Where the series runs up or down through the window (a smooth
  // sweep, a filtered peak-to-peak with little noise) they are most of the run, and their
  // zeros would pull the MAD down to a small part of the noise, passing ripples as peaks.
  std::vector<double> present;
  present.reserve(excess.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const double e = excess[static_cast<std::size_t>(i)];
    if (std::isfinite(pkpk[i]) && e != 0) present.push_back(e);
  }
  double sigma = present.empty() ? 0.0 : RobustSigmaInPlace(present);
  // A noiseless series: count only what stands above the rounding of its values.
  double scale = 0;
  for (double b : bridged) scale = std::max(scale, std::abs(b));
  sigma = std::max(sigma, 1e-9 * scale);
  if (!(sigma > 0)) return {};

  // Peaks that stand out of the running median by the prominence, both above the median and
  // above the higher of their bases (a ripple on the flank of a wide resonance is no peak of
  // its own). Then, highest first, a peak stays unless it lies closer than the distance to a
  // higher one. A peak inside a higher one's window is fitted all the same: it may be another
  // mode crossed a few dozen revolutions later (an EO 7 crossing 50 revolutions after a
  // stronger EO 6 one was lost on four blades of five); where it is the second hump of the
  // same crossing (the peak-to-peak of a few probes dips where the response phase turns),
  // the stronger fit explains it and DropEchoes takes it out.
  const std::vector<double> leftBase = LowestBeforeHigher(excess, true);
  const std::vector<double> rightBase = LowestBeforeHigher(excess, false);
  const double threshold = kMinProminenceSigma * sigma;
  std::vector<std::int64_t> candidates;
  for (std::int64_t i : LocalMaxima(excess)) {
    const auto k = static_cast<std::size_t>(i);
    if (excess[k] >= threshold && TopographicProminence(excess[k], leftBase[k], rightBase[k]) >= threshold)
      candidates.push_back(i);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::int64_t a, std::int64_t b) {
    return excess[static_cast<std::size_t>(a)] > excess[static_cast<std::size_t>(b)];
  });
  std::map<std::int64_t, std::int64_t> peaks;  // peak → half-width of its window, revolutions
  for (std::int64_t c : candidates) {
    bool free = true;
    for (auto it = peaks.lower_bound(c - kMinPeakDistance); free && it != peaks.end(); ++it) {
      const std::int64_t d = std::abs(it->first - c);
      if (it->first > c + kMinPeakDistance) break;
      free = d >= kMinPeakDistance;
    }
    if (!free) continue;
    const std::int64_t half = std::llround(
        kWindowWidths * std::max(HalfHeightWidth(excess, c), kMinPeakWidth) + kWindowMargin);
    peaks.emplace(c, half);
  }

  std::vector<Resonance> out;
  std::vector<bool> rising;  // the run's direction over each peak's window
  out.reserve(peaks.size());
  std::size_t done = 0;
  for (const auto& [peak, half] : peaks) {
    if (progress.Cancelled()) throw recording::Cancelled();
    const auto k = static_cast<std::size_t>(peak);
    Resonance r;
    r.revPeak = peak;
    r.revStart = std::max<std::int64_t>(0, peak - half);
    r.revEnd = std::min<std::int64_t>(n - 1, peak + half);
    // The higher peaks whose windows overlap this one: halfway to the nearest on either side
    // is where a cut window ends.
    std::int64_t clipStart = r.revStart, clipEnd = r.revEnd;
    for (const auto& [other, otherHalf] : peaks) {
      if (other == peak || !(excess[static_cast<std::size_t>(other)] > excess[k])) continue;
      if (std::abs(other - peak) > half + otherHalf) continue;
      if (other < peak && (other + peak) / 2 + 1 > clipStart) clipStart = (other + peak) / 2 + 1;
      if (other > peak && (other + peak + 1) / 2 - 1 < clipEnd) clipEnd = (other + peak + 1) / 2 - 1;
    }
    r.rpm = blade.rpm ? blade.rpm[peak] : blade.omega[peak] * 60 / kTwoPi;
    r.direction = SpeedSlope(blade.omega, n, peak) >= 0 ? Direction::Up : Direction::Down;
    r.pkpkUm = std::isfinite(pkpk[peak]) ? pkpk[peak] : bridged[k];
    r.prominenceSigma = excess[k] / sigma;
    r.edge = peak <= kEdgeRevolutions || n - 1 - peak <= kEdgeRevolutions;
    if (!r.edge) {
      // Beside a higher peak the window is cut halfway to it, and the fit there is taken
      // when it resolves: the whole window holds that crossing's flank, which biased this
      // fit or took it over (the rig's EO 12 run-up crossing, 35 revolutions after a
      // stronger EO 13 one, came out at 117 Hz, 12/13 of that one's frequency; an EO 7
      // crossing 50 revolutions after a stronger EO 6 one came out unresolved). A lower hump
      // of the same crossing (a single probe's |x| peaks near both half-power speeds) has
      // too little of it in the cut window to resolve and keeps its whole window; the
      // higher fit explains it, and DropEchoes takes it out.
      bool cutTaken = false;
      if (clipStart != r.revStart || clipEnd != r.revEnd) {
        Resonance cut = r;  // the peak as found, not yet fitted
        cut.revStart = clipStart;
        cut.revEnd = clipEnd;
        FitWindow(blade, options, cut);
        cutTaken = std::isfinite(FittedFrequency(cut)) && cut.fit != FitState::Unresolved;
        if (cutTaken) r = std::move(cut);  // reported with the window it was fitted in
      }
      if (!cutTaken) FitWindow(blade, options, r);
    }
    out.push_back(std::move(r));
    rising.push_back(SpeedSlope(blade.omega, n, peak, half) >= 0);
    progress.Report(static_cast<double>(++done) / static_cast<double>(peaks.size()));
  }
  return DropEchoes(std::move(out), rising);
}

std::vector<ResonancePair> PairCrossings(const std::vector<BladeReport>& blades) {
  struct Candidate {
    double relative;
    std::size_t blade, up, down;
  };
  std::vector<Candidate> candidates;
  for (std::size_t b = 0; b < blades.size(); ++b) {
    const auto& rs = blades[b].resonances;
    for (std::size_t u = 0; u < rs.size(); ++u) {
      if (rs[u].edge || rs[u].direction != Direction::Up || !std::isfinite(rs[u].rpm)) continue;
      for (std::size_t d = 0; d < rs.size(); ++d) {
        if (rs[d].edge || rs[d].direction != Direction::Down || !std::isfinite(rs[d].rpm) || rs[d].eo != rs[u].eo)
          continue;
        const double rel = std::abs(rs[u].rpm - rs[d].rpm) / (0.5 * (rs[u].rpm + rs[d].rpm));
        if (rel <= kPairTolerance) candidates.push_back({rel, b, u, d});
      }
    }
  }
  // Nearest first: each crossing joins at most one pair.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.relative < y.relative; });
  std::set<std::pair<std::size_t, std::size_t>> used;
  std::vector<ResonancePair> out;
  for (const Candidate& c : candidates) {
    if (used.count({c.blade, c.up}) || used.count({c.blade, c.down})) continue;
    used.insert({c.blade, c.up});
    used.insert({c.blade, c.down});
    const Resonance& u = blades[c.blade].resonances[c.up];
    const Resonance& d = blades[c.blade].resonances[c.down];
    out.push_back({blades[c.blade].blade, u.eo, u.rpm, d.rpm, u.fnHz, d.fnHz});
  }
  std::stable_sort(out.begin(), out.end(), [](const ResonancePair& x, const ResonancePair& y) {
    return std::tie(x.blade, x.eo, x.rpmUp) < std::tie(y.blade, y.eo, y.rpmUp);
  });
  return out;
}

std::vector<CampbellPoint> CampbellList(const std::vector<BladeReport>& blades) {
  std::vector<CampbellPoint> out;
  for (const BladeReport& b : blades)
    for (const Resonance& r : b.resonances)
      if (!r.edge && r.fit == FitState::Ok && std::isfinite(r.amplitudeUm)) {
        // The point sits where the order's line crosses the fitted natural frequency (the
        // order domain's resonance speed for one probe), not at the peak of the response,
        // which a sweep carries past the resonance in its own direction.
        const double rpm = r.eo > 0 && std::isfinite(r.fnHz) ? 60 * r.fnHz / r.eo
                           : std::isfinite(r.resonanceRpm)   ? r.resonanceRpm
                                                             : r.rpm;
        out.push_back({b.blade, rpm, r.eo, r.fnHz, r.amplitudeUm, r.direction, r.eoRatio});
      }
  return out;
}

}  // namespace tiprex::analysis::vibration
