# Stand-in: removes the indirect display driver. The setup never runs it.
Write-Output "Remove-Driver stand-in"
