# Stand-in: installs the indirect display driver. The setup never runs it.
Write-Output "Install-Driver stand-in"
