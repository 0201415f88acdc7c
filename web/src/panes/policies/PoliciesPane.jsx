import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function PoliciesPane() {
  return <EmptyPane title="Policies" />;
}
