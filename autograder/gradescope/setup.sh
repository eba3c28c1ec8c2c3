#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image
# (Ubuntu): the checker from our Debian package, with what it needs
# (bubblewrap), and a C and C++ compiler for the submissions.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends build-essential ./sign-check_*.deb
sign-check-verify --version
