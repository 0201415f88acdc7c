import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function IdentityPane() {
  return <EmptyPane title="Identity" />;
}
