#!/usr/bin/perl
# Slow, independent conversion of a whole file: reference output for checking
# qel32 before it is timed. Usage: reference.pl EXPANDED_FORMAT FILE > OUT
use strict;
use warnings;

my ($format, $file) = @ARGV;
open my $fh, '<:raw', $file or die "$file: $!\n";
my $data = do { local $/; <$fh> };
my ($pos, $size) = (0, length $data);
my @chars = split //, $format;
my %bytes = (l => 4, L => 4, b => 1, B => 1, h => 1, H => 1, _ => 1);
binmode STDOUT;

sub signed { my ($v, $bits) = @_; return $v >= 2**($bits - 1) ? $v - 2**$bits : $v }

my $out = '';
while (1) {
    my ($little, $comma) = (0, 0);
    for my $i (0 .. $#chars) {
        my $c = $chars[$i];
        if ($c eq 'e') { $little = 1; next }
        if ($c eq 'E') { $little = 0; next }
        if ($c eq 's') { $comma = 1; next }
        if ($c eq 'S') { $comma = 0; next }
        my $k = $bytes{$c} // 2;
        if ($pos + $k > $size || $c !~ /^[lLwWuUdDxXbBhH_-]$/) {
            my $not_a_letter = $pos + $k <= $size;
            $out .= "\r\n" if $i != 0;
            print $out;
            exit($not_a_letter ? 1 : 0);
        }
        my $s = substr($data, $pos, $k);
        $pos += $k;
        my $v = $k == 4 ? unpack($little ? 'V' : 'N', $s) : $k == 2 ? unpack($little ? 'v' : 'n', $s) : ord $s;
        my %text = (
            l => sub { signed($v, 32) }, L => sub { $v },
            w => sub { signed($v, 16) }, W => sub { $v },
            u => sub { signed($v >> 8, 8) }, U => sub { $v >> 8 },
            d => sub { signed($v & 255, 8) }, D => sub { $v & 255 },
            x => sub { sprintf '%04x', $v }, X => sub { sprintf '%04X', $v },
            b => sub { signed($v, 8) }, B => sub { $v },
            h => sub { sprintf '%02x', $v }, H => sub { sprintf '%02X', $v },
        );
        next unless $text{$c};
        $out .= $text{$c}->();
        $out .= $comma ? ',' : "\t" if $i < $#chars;
    }
    $out .= "\r\n";
    if (length $out > 1 << 20) { print $out; $out = '' }
}
