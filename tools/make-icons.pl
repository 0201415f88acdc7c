#!/usr/bin/perl
# Makes the console's bundle icons in desktop/icons/ from the one drawing
# there, icon.svg. Each size is rendered from the drawing itself by
# rsvg-convert (librsvg2-bin), never scaled from another size; the ICO and
# ICNS files hold those same PNG files unchanged:
#
#   32x32.png  128x128.png  128x128@2x.png (256 pixels)
#   icon.ico   16, 24, 32, 48, 64 and 256 pixels, each entry a PNG
#   icon.icns  16, 32, 64, 128, 256 and 512 pixels in their 1x and 2x slots, each a PNG
#
# Run it after changing the drawing (tools/make-icons.pl); the test
# desktop_bundle_icons_test fails while the files and the drawing differ.
use strict;
use warnings;

use File::Basename qw(dirname);

my $icons = dirname(__FILE__) . '/../desktop/icons';
my $drawing = "$icons/icon.svg";

my %rendered;
sub png_of_size {
  my ($size) = @_;
  return $rendered{$size} //= do {
    open(my $out, '-|', 'rsvg-convert', '--width', $size, '--height', $size, '--format', 'png', $drawing)
      or die "cannot start rsvg-convert (librsvg2-bin): $!\n";
    binmode $out;
    local $/;
    my $png = <$out>;
    close $out or die "rsvg-convert failed on $drawing at $size pixels\n";
    $png;
  };
}

# A header, a directory entry per image (width and height 0 stand for 256)
# and the PNG files after it.
sub ico_of_sizes {
  my @sizes = @_;
  my $directory = pack('v3', 0, 1, scalar @sizes);
  my $images = '';
  my $offset = 6 + 16 * @sizes;
  for my $size (@sizes) {
    my $png = png_of_size($size);
    $directory .= pack('C4 v2 V2', $size % 256, $size % 256, 0, 0, 1, 32, length $png, $offset + length $images);
    $images .= $png;
  }
  return $directory . $images;
}

# "icns" and the file's length, then each element: its type, its length
# with its own 8-byte head, and its PNG file.
sub icns_of_elements {
  my @elements = @_;
  my $body = '';
  while (my ($type, $size) = splice(@elements, 0, 2)) {
    my $png = png_of_size($size);
    $body .= pack('a4 N', $type, 8 + length $png) . $png;
  }
  return pack('a4 N', 'icns', 8 + length $body) . $body;
}

sub write_file {
  my ($name, $bytes) = @_;
  open(my $file, '>:raw', "$icons/$name") or die "cannot write $icons/$name: $!\n";
  print {$file} $bytes;
  close $file or die "cannot write $icons/$name: $!\n";
}

write_file('32x32.png', png_of_size(32));
write_file('128x128.png', png_of_size(128));
write_file('128x128@2x.png', png_of_size(256));
write_file('icon.ico', ico_of_sizes(16, 24, 32, 48, 64, 256));
# The 1x and 2x slots of each point size, smallest first.
write_file('icon.icns', icns_of_elements(
  icp4 => 16, ic11 => 32,
  icp5 => 32, ic12 => 64,
  ic07 => 128, ic13 => 256,
  ic08 => 256, ic14 => 512,
  ic09 => 512,
));
