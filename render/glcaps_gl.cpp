// What the GL driver offers: its strings, version, the optional extensions and their
// entry points, fetched through the platform layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/velk.h"
#include "platform/velk_window.h"
#include "render/glcaps_gl.h"

// Every log line of this module goes through velk_log_tagged with this tag, as in the "%d texture
// units" line.
constexpr const char *LOG_TAG = "gl";  // the log lines of this module

// ---- per context: the capability record and the entry points ----
static struct {
  // One static record per context: caps_forget clears the capabilities, the entry points and the
  // owned extension copy together, so they always describe the same context.
  GlCapabilities caps;
  GlProcs procs;
  // caps.extensions points into this buffer, so the two are set together in gl_capabilities and
  // cleared together in caps_forget.
  char *extensions;  // owned copy of GL_EXTENSIONS
} s_gl;

// The pointer stays the same for the program's life; its contents change with each gl_capabilities
// or gl_caps_reset.
const GlCapabilities *gl_caps() { return &s_gl.caps; }
const GlProcs *gl_procs() { return &s_gl.procs; }

// Frees the owned extension copy before zeroing, so the zeroing nulls caps.extensions and every
// entry point. gl_capabilities calls this first, so asking again does not leak the previous copy.
static void caps_forget() {
  free(s_gl.extensions);
  s_gl = {};
}

// Clears this module's record and the shader table without any GL call, so tests can start over
// with no context current.
void gl_caps_reset() {
  caps_forget();
  shaders_forget();
}

// snprintf cuts a longer driver string to 255 characters plus the terminator, and a null string
// becomes "".
static void copy_string(char *out, size_t size, GLenum which) {
  const char *text = (const char *)glGetString(which);
  snprintf(out, size, "%s", text ? text : "");
}

// Casts the platform's address to the field's own function-pointer type; the checks in
// gl_capabilities treat a null result as a missing entry point.
template <typename T>
static void fetch(T *slot, const char *name) {
  *slot = (T)velk_gl_proc_address(name);
}

// Writes into the GlProcs reference named p of the enclosing fetch group.
#define FETCH(field, name) fetch(&p.field, name)

static void fetch_multitexture(GlProcs &p) {
  FETCH(ActiveTextureARB, "glActiveTextureARB");
  FETCH(ClientActiveTextureARB, "glClientActiveTextureARB");
  FETCH(MultiTexCoord2fARB, "glMultiTexCoord2fARB");
  FETCH(MultiTexCoord2fvARB, "glMultiTexCoord2fvARB");
  FETCH(MultiTexCoord3fARB, "glMultiTexCoord3fARB");
  FETCH(MultiTexCoord3fvARB, "glMultiTexCoord3fvARB");
  FETCH(MultiTexCoord4fARB, "glMultiTexCoord4fARB");
  FETCH(MultiTexCoord4fvARB, "glMultiTexCoord4fvARB");
}

static void fetch_framebuffer_object(GlProcs &p) {
  FETCH(IsRenderbufferEXT, "glIsRenderbufferEXT");
  FETCH(BindRenderbufferEXT, "glBindRenderbufferEXT");
  FETCH(DeleteRenderbuffersEXT, "glDeleteRenderbuffersEXT");
  FETCH(GenRenderbuffersEXT, "glGenRenderbuffersEXT");
  FETCH(RenderbufferStorageEXT, "glRenderbufferStorageEXT");
  FETCH(IsFramebufferEXT, "glIsFramebufferEXT");
  FETCH(BindFramebufferEXT, "glBindFramebufferEXT");
  FETCH(DeleteFramebuffersEXT, "glDeleteFramebuffersEXT");
  FETCH(GenFramebuffersEXT, "glGenFramebuffersEXT");
  FETCH(CheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT");
  FETCH(FramebufferTexture2DEXT, "glFramebufferTexture2DEXT");
  FETCH(FramebufferRenderbufferEXT, "glFramebufferRenderbufferEXT");
  FETCH(GenerateMipmapEXT, "glGenerateMipmapEXT");
}

static void fetch_shader_objects(GlProcs &p) {
  FETCH(DeleteObjectARB, "glDeleteObjectARB");
  FETCH(DetachObjectARB, "glDetachObjectARB");
  FETCH(CreateShaderObjectARB, "glCreateShaderObjectARB");
  FETCH(ShaderSourceARB, "glShaderSourceARB");
  FETCH(CompileShaderARB, "glCompileShaderARB");
  FETCH(CreateProgramObjectARB, "glCreateProgramObjectARB");
  FETCH(AttachObjectARB, "glAttachObjectARB");
  FETCH(LinkProgramARB, "glLinkProgramARB");
  FETCH(UseProgramObjectARB, "glUseProgramObjectARB");
  FETCH(GetObjectParameterivARB, "glGetObjectParameterivARB");
  FETCH(GetInfoLogARB, "glGetInfoLogARB");
  FETCH(GetUniformLocationARB, "glGetUniformLocationARB");
  FETCH(Uniform1iARB, "glUniform1iARB");
  FETCH(Uniform1fARB, "glUniform1fARB");
  FETCH(Uniform3fvARB, "glUniform3fvARB");
  FETCH(Uniform4fvARB, "glUniform4fvARB");
  FETCH(UniformMatrix3fvARB, "glUniformMatrix3fvARB");
  FETCH(UniformMatrix4fvARB, "glUniformMatrix4fvARB");
}

static void fetch_vertex_attributes(GlProcs &p) {
  FETCH(VertexAttribPointerARB, "glVertexAttribPointerARB");
  FETCH(EnableVertexAttribArrayARB, "glEnableVertexAttribArrayARB");
  FETCH(DisableVertexAttribArrayARB, "glDisableVertexAttribArrayARB");
  FETCH(BindAttribLocationARB, "glBindAttribLocationARB");
  FETCH(GetAttribLocationARB, "glGetAttribLocationARB");
  FETCH(VertexAttrib4fARB, "glVertexAttrib4fARB");
}
#undef FETCH

// Every entry point of a group present, or the group counts as missing.
template <typename... T>
static bool all_present(T... procs) {
  // A fold over &&: true only when no argument is null, and true for an empty list.
  return ((procs != nullptr) && ...);
}

int gl_capabilities() {
  caps_forget();
  GlCapabilities &c = s_gl.caps;
  GlProcs &p = s_gl.procs;
  copy_string(c.vendor, sizeof c.vendor, GL_VENDOR);
  copy_string(c.renderer, sizeof c.renderer, GL_RENDERER);
  copy_string(c.version, sizeof c.version, GL_VERSION);
  // With no extension string the copy is "", so every gl_extension_present below returns false and
  // every flag stays off.
  const char *ext = (const char *)glGetString(GL_EXTENSIONS);
  s_gl.extensions = strdup(ext ? ext : "");
  if (!s_gl.extensions) fatal_out_of_memory();
  c.extensions = s_gl.extensions;
  // "2.1.2 NVIDIA ..." reads as major 2, minor 1; a string that does not begin with two
  // dot-separated numbers leaves 0.0.
  if (sscanf(c.version, "%d.%d", &c.major, &c.minor) != 2) c.major = c.minor = 0;

  c.generate_mipmap = gl_extension_present(c.extensions, "GL_SGIS_generate_mipmap");
  c.framebuffer_object = gl_extension_present(c.extensions, "GL_EXT_framebuffer_object");
  c.multitexture = gl_extension_present(c.extensions, "GL_ARB_multitexture");
  c.vertex_shader = gl_extension_present(c.extensions, "GL_ARB_vertex_shader");
  c.fragment_shader = gl_extension_present(c.extensions, "GL_ARB_fragment_shader");
  bool shader_objects = gl_extension_present(c.extensions, "GL_ARB_shader_objects");

  // One unit is kept when the extension is absent, and also when the GL_MAX_TEXTURE_UNITS_ARB
  // query leaves units untouched.
  c.texture_units = 1;
  if (c.multitexture) {
    fetch_multitexture(p);
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    c.texture_units = units;
    // Only these three entry points decide the flag; the other MultiTexCoord pointers may still be
    // null while multitexture stays on.
    if (!all_present(p.ActiveTextureARB, p.ClientActiveTextureARB, p.MultiTexCoord2fARB)) {
      velk_log_tagged(LOG_TAG, "GL_ARB_multitexture entry points missing\n");
      c.multitexture = false;
    }
  }
  velk_log_tagged(LOG_TAG, "%d texture units\n", c.texture_units);
  if (c.framebuffer_object) {
    fetch_framebuffer_object(p);
    // As with multitexture, only these five are checked; the renderbuffer entry points and
    // GenerateMipmapEXT may be null.
    if (!all_present(p.BindFramebufferEXT, p.GenFramebuffersEXT, p.DeleteFramebuffersEXT,
                     p.FramebufferTexture2DEXT, p.CheckFramebufferStatusEXT)) {
      velk_log_tagged(LOG_TAG, "GL_EXT_framebuffer_object entry points missing\n");
      c.framebuffer_object = false;
    }
  }
  // With only GL_ARB_fragment_shader and no GL_ARB_shader_objects nothing is fetched, so the check
  // below fails and both shader flags drop. The vertex attribute entry points are fetched only
  // with the vertex shader extension and are not checked.
  if (c.vertex_shader || c.fragment_shader) {
    if (shader_objects || c.vertex_shader) fetch_shader_objects(p);
    if (c.vertex_shader) fetch_vertex_attributes(p);
    if (!all_present(p.CreateShaderObjectARB, p.ShaderSourceARB, p.CompileShaderARB,
                     p.CreateProgramObjectARB, p.AttachObjectARB, p.LinkProgramARB,
                     p.UseProgramObjectARB, p.GetObjectParameterivARB, p.GetInfoLogARB,
                     p.DeleteObjectARB, p.DetachObjectARB, p.GetUniformLocationARB,
                     p.Uniform1iARB, p.Uniform3fvARB, p.UniformMatrix3fvARB)) {
      velk_log_tagged(LOG_TAG, "GL_ARB_shader_objects entry points missing\n");
      c.vertex_shader = c.fragment_shader = false;
    }
  }
  // 1 when either the vendor or the version string was non-empty; the renderer string does not
  // count.
  return c.vendor[0] || c.version[0] ? 1 : 0;
}

// Before gl_capabilities or after gl_caps_reset the record is zero, so each line prints an empty
// value.
void gl_log_capabilities() {
  const GlCapabilities &c = s_gl.caps;
  velk_log_tagged(LOG_TAG, "GL_VENDOR: %s\n", c.vendor);
  velk_log_tagged(LOG_TAG, "GL_RENDERER: %s\n", c.renderer);
  velk_log_tagged(LOG_TAG, "GL_VERSION: %s\n", c.version);
  velk_log_tagged(LOG_TAG, "GL_EXTENSIONS: %s\n", c.extensions ? c.extensions : "");
}
