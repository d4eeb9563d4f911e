#!/usr/bin/env python3
"""The peer pipeline a user would pick instead of qelcu_mesh: sample the sphere field on the grid
points of a box into a VTK image (vtkSampleFunction), extract the zero level set with
vtkFlyingEdges3D and write it with vtkSTLWriter as ASCII STL. Prints the triangle count.

usage: peer_vtk.py CELLS OUT.stl [LEVEL]"""
import sys

import vtk


def main():
    cells = int(sys.argv[1])
    out = sys.argv[2]
    level = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
    lo, hi = -1.2, 1.2

    # |p|^2 - level sampled on the (cells + 1)^3 grid points: the same zero set as level - |p|^2.
    sphere = vtk.vtkSphere()
    sphere.SetCenter(0.0, 0.0, 0.0)
    sphere.SetRadius(level ** 0.5)
    sample = vtk.vtkSampleFunction()
    sample.SetImplicitFunction(sphere)
    sample.SetModelBounds(lo, hi, lo, hi, lo, hi)
    sample.SetSampleDimensions(cells + 1, cells + 1, cells + 1)
    sample.SetOutputScalarTypeToFloat()
    sample.ComputeNormalsOff()
    sample.Update()
    image = sample.GetOutput()

    contour = vtk.vtkFlyingEdges3D()
    contour.SetInputData(image)
    contour.SetValue(0, 0.0)
    contour.ComputeNormalsOff()
    contour.ComputeGradientsOff()
    contour.ComputeScalarsOff()

    writer = vtk.vtkSTLWriter()
    writer.SetInputConnection(contour.GetOutputPort())
    writer.SetFileName(out)
    writer.SetFileTypeToASCII()
    writer.Write()
    print("peer triangle count = %d" % contour.GetOutput().GetNumberOfPolys())


if __name__ == "__main__":
    main()
