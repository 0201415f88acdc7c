import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function IdentityPane() {
  return <EmptyPane title="Identity" />;
}
