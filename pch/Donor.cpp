// The precompiled headers' donor: compiled only so that the build has a target to precompile them for.
