// GL capabilities and the shader programs on a real context (offscreen, Mesa llvmpipe).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/velk.h"
#include "platform/velk_window.h"
#include "render/glcaps_gl.h"

namespace {

// Each test starts from fresh platform state, with a log file named by the process id (so parallel
// runs don't share one), a 64-by-64 GL window and the capabilities already read; a failed
// assertion in SetUp skips the test body. TearDown frees the programs and resets the capabilities
// while the window still exists, then ends logging before deleting the log.
struct GlCapsTest : ::testing::Test {
  VelkWindow *window = nullptr;
  std::string log_path;
  void SetUp() override {
    velk_reset_for_tests();
    log_path = "/tmp/dv_glcaps_" + std::to_string(getpid()) + ".txt";
    std::string request = "VELK_LOGFILE=" + log_path;
    // The log's destination is requested by logging a VELK_LOGFILE= line naming the file; log_text
    // later reads that file back.
    velk_log("%s", request.c_str());
    window = velk_gl_open("Dirtvane", 64, 64, 32, 0, 24, 0, 0);
    ASSERT_TRUE(window);
    // Later tests rely on this: shaders_build consults the capabilities read here.
    ASSERT_EQ(gl_capabilities(), 1);
  }
  void TearDown() override {
    shaders_free();
    gl_caps_reset();
    velk_gl_close(window);
    velk_log(nullptr);
    remove(log_path.c_str());
  }
  // An unreadable or missing log gives an empty string, so a find on it fails rather than throws.
  std::string log_text() {
    std::ifstream in(log_path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

// A name counts only as a whole space-separated word: "GL_ARB_multitexture_plus" and
// "XGL_ARB_multitexture" do not contain it, but a later exact word still matches after such a near
// miss. An empty or null list contains nothing.
TEST(GlExtensions, WholeWordsOnly) {
  struct Case {
    const char *extensions, *name;
    bool present;
  } cases[] = {
      {"GL_ARB_multitexture", "GL_ARB_multitexture", true},
      {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", true},
      {"GL_ARB_multitexture_plus", "GL_ARB_multitexture", false},
      {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},
      {"GL_ARB_multitexture_plus GL_ARB_multitexture", "GL_ARB_multitexture", true},
      {"", "GL_ARB_multitexture", false},
      {nullptr, "GL_ARB_multitexture", false},
  };
  for (const Case &c : cases) {
    // SCOPED_TRACE gets the "(null)" label because the null case has no text to show.
    SCOPED_TRACE(c.extensions ? c.extensions : "(null)");
    EXPECT_EQ(gl_extension_present(c.extensions, c.name), c.present);
  }
}

TEST_F(GlCapsTest, CapabilitiesAreReadAndLogged) {
  const GlCapabilities &c = *gl_caps();
  EXPECT_STRNE(c.vendor, "");
  EXPECT_STRNE(c.renderer, "");
  EXPECT_GE(c.major, 2) << c.version;  // a compatibility context, not a 1.x-only one
  EXPECT_TRUE(c.multitexture);
  EXPECT_TRUE(c.framebuffer_object);
  EXPECT_TRUE(c.vertex_shader);
  EXPECT_TRUE(c.fragment_shader);
  EXPECT_GE(c.texture_units, 2);
  const GlProcs &gl = *gl_procs();
  EXPECT_TRUE(gl.ActiveTextureARB);
  EXPECT_TRUE(gl.GenFramebuffersEXT);
  EXPECT_TRUE(gl.CreateShaderObjectARB);
  EXPECT_TRUE(gl.VertexAttribPointerARB);
  gl_log_capabilities();
  std::string text = log_text();
  // Each logged line is matched with its trailing newline, so a value cut short or run on into
  // other text fails.
  EXPECT_NE(text.find("texture units\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("GL_VENDOR: ") + c.vendor + "\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("GL_RENDERER: ") + c.renderer + "\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("GL_VERSION: ") + c.version + "\n"), std::string::npos);
  EXPECT_NE(text.find("GL_EXTENSIONS: "), std::string::npos);
}

TEST_F(GlCapsTest, EveryProgramCompilesAndLinks) {
  ASSERT_EQ(shaders_build(), 1) << log_text();
  EXPECT_EQ(shaders_ready(), 1);
  EXPECT_EQ(shader_current(), SHADER_FIXED);
  const GlProcs &gl = *gl_procs();
  // Every slot from SHADER_LIT up to SHADER_SLOTS is put in use twice: the first use must count
  // one switch, the repeat none.
  for (int slot = SHADER_LIT; slot < SHADER_SLOTS; slot++) {
    SCOPED_TRACE(shader_name(slot));
    uint32_t before = shader_switch_count();
    shader_use(slot);
    EXPECT_EQ(shader_current(), slot);
    EXPECT_EQ(shader_switch_count(), before + 1);
    shader_use(slot);  // the current slot: no switch, no count
    EXPECT_EQ(shader_switch_count(), before + 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  // Skinning and environment uniforms are accepted.
  shader_use(SHADER_LIT);
  // Two bones, each with a centre, a position and an identity rotation given row by row.
  float centres[2][3] = {{0, 0, 0}, {1, 0, 0}}, positions[2][3] = {{0, 1, 0}, {1, 1, 0}};
  float rotations[2][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  shader_set_bones(2, centres, positions, rotations);
  float envmat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  shader_set_envmat(envmat);
  EXPECT_EQ(shader_current(), SHADER_LIT);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // Draw one lit, fogged triangle through the program.
  glEnable(GL_FOG);
  glBegin(GL_TRIANGLES);
  glNormal3f(0, 0, 1);
  glVertex3f(-1, -1, 0);
  glVertex3f(1, -1, 0);
  glVertex3f(0, 1, 0);
  glEnd();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // Going back to SHADER_FIXED must leave no GL program bound, that is, current program 0.
  shader_use(SHADER_FIXED);
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
  (void)gl;
}

// The environment matrix reaches each environment program, the one in use at once and
// the other when it is next put in use, and setting it switches no program.
TEST_F(GlCapsTest, EnvironmentMatrixReachesEachEnvironmentProgramWithoutSwitches) {
  ASSERT_EQ(shaders_build(), 1) << log_text();
  using GetUniform = void (*)(GLuint, GLint, GLfloat *);
  // glGetUniformfv is looked up by name and cast to its C signature to read uniforms back.
  auto get_uniform = (GetUniform)velk_gl_proc_address("glGetUniformfv");
  ASSERT_TRUE(get_uniform);
  const GlProcs &gl = *gl_procs();
  // The current program's envmat, row-major (GL hands matrices back by columns).
  auto envmat_now = [&](float row_major[9]) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint at = gl.GetUniformLocationARB((GLhandleARB)program, "envmat");
    float by_columns[9] = {};
    // When the bound program has no envmat uniform the location is negative and the matrix reads
    // as all zeros, which fails the comparison.
    if (at >= 0) get_uniform((GLuint)program, at, by_columns);
    // Transposes: row r, column c sits at by_columns[3c + r], so a row-major {1,...,9} comes back
    // by columns as {1,4,7,2,5,8,3,6,9}.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) row_major[3 * r + c] = by_columns[3 * c + r];
  };
  auto expect_envmat = [&](const float want[9]) {
    float got[9];
    envmat_now(got);
    for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  };
  // The three matrices differ from each other, and the first is not symmetric, so a stale matrix
  // or a transposed upload shows up.
  const float first[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, second[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1},
              third[9] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2};
  shader_use(SHADER_LIT);
  uint32_t switches = shader_switch_count();
  shader_set_envmat(first);  // neither environment program in use
  EXPECT_EQ(shader_switch_count(), switches);
  EXPECT_EQ(shader_current(), SHADER_LIT);
  shader_use(SHADER_ENV);
  expect_envmat(first);
  shader_set_envmat(second);  // the one in use takes it at once
  expect_envmat(second);
  shader_use(SHADER_NORM_ENV);
  expect_envmat(second);
  shader_set_envmat(third);
  // Passing through SHADER_LIT first makes the next SHADER_ENV a real switch, so the matrix has to
  // arrive on that switch.
  shader_use(SHADER_LIT);
  shader_use(SHADER_ENV);
  expect_envmat(third);
  shader_use(SHADER_NORM_ENV);
  expect_envmat(third);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  shader_use(SHADER_FIXED);
}

TEST_F(GlCapsTest, ARejectedProgramLeavesAllOff) {
  // A terrain program the driver cannot compile: all seven go, with the log message.
  shaders_set_sources_for_tests(SHADER_TERRAIN, nullptr, "#version 110\nvoid main() { oops }\n");
  EXPECT_EQ(shaders_build(), 0);
  // Null sources restore the game's own terrain program for the rebuild below.
  shaders_set_sources_for_tests(SHADER_TERRAIN, nullptr, nullptr);
  EXPECT_EQ(shaders_ready(), 0);
  uint32_t before = shader_switch_count();
  shader_use(SHADER_LIT);
  // With no programs built, a request for a program stays on SHADER_FIXED and counts no switch.
  EXPECT_EQ(shader_current(), SHADER_FIXED);
  EXPECT_EQ(shader_switch_count(), before);
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
  EXPECT_NE(log_text().find("fragment shader status for terrain:\n"), std::string::npos);
  // And they build again with the game's own sources.
  EXPECT_EQ(shaders_build(), 1);
}

TEST_F(GlCapsTest, WithoutShaderExtensionsNothingIsBuilt) {
  // Clearing the capabilities read in SetUp leaves no shader extensions for shaders_build to use,
  // so it builds nothing.
  gl_caps_reset();  // as if the driver had offered nothing
  EXPECT_EQ(shaders_build(), 0);
  EXPECT_EQ(shaders_ready(), 0);
}

}  // namespace
