// dvgen: lighter meshes by edge collapse, for the far variants of the racers' models.
#pragma once
#include <cstddef>
#include <vector>

// A triangle mesh to simplify. Vertices at the same position (to a hundred-thousandth of
// a foot) and in the same group are one corner of the surface; the ones among them whose
// attributes differ are the sides of a seam (texture coordinates, bone weights), which a
// collapse never smears: a seam only shortens along itself. At a pole (the tip of a cap
// or a dome: a corner whose sides differ across edges along which the texture otherwise
// runs on) the sides are one, the first's.
struct SimplifyMesh {
  std::vector<double> positions;   // 3 per vertex, ft
  std::vector<double> attributes;  // attribute_count per vertex (texture coordinates, ...)
  int attribute_count = 0;
  std::vector<int> groups;         // per vertex: vertices of different groups never join
  std::vector<int> triangles;      // 3 vertex indices each, counter-clockwise seen from outside
};

// The mesh with edges collapsed, cheapest first by the quadric error of the surface they
// leave (each collapse moves one corner onto a neighbour, which keeps its own attributes),
// until at most `max_triangles` remain or no collapse is allowed: an open edge only
// shortens along the opening, no triangle turns over or thins to a line, no two triangles
// come to share their three corners, and the surface stays a surface. Returns the
// triangles left, as indices of the input vertices (each side of a corner keeps the first
// vertex of that side), in their input order. The result is the same on every run.
std::vector<int> simplify_mesh(const SimplifyMesh &mesh, size_t max_triangles);
